// Temporary entry until the start-up sequence lands.
#include <cstdio>

int qn_main(int, char**) {
    std::printf("\n%s v%s (%s)\n", "QnWin", "504p", "13/12/25");
    return 0;
}
