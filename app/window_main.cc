// The window's program: the main dialog on the Qt window framework, interactive or as
// the window of a batch run.
#include "app/start.h"
#include "ui/qt/qt_framework.h"

int main(int argc, char** argv) {
  auto fw = sondmark::MakeQtWindowFramework();
  return sondmark::WinMain(argc, argv, *fw);
}
