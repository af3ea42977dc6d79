// The cheapest Windows GUI program: it ends at once. Also stands in for the programs that
// the launcher starts (the associated program, bin\orvex.exe).
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
