int qn_main(int argc, char** argv);

int main(int argc, char** argv) { return qn_main(argc, argv); }
