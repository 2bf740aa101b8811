/*
 * Passes the command line on unchanged; RunDesktopWallet's result becomes the exit code.
 */
#include "gui/shell/entry.h"

int main(int argc, char** argv) { return tovu::gui::RunDesktopWallet(argc, argv); }
