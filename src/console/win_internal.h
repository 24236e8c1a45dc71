// What the window files share among themselves: the cell writer and the
// screen copy that the interpreter and the window operations both use.
#pragma once
#include "console/win.h"

// One cell at a 1-based window position onto its screen (clipped).
void win_cell_to_screen(const Window* w, int column, int row, Cell c);
// The buffer from the view offset onto the screen.
void win_draw_view(Window* w);
// The visible effect of one code: BS, LF, CR or a character at the cursor.
void win_put_cell(Window* w, int code);
void win_scroll(Window* w);
