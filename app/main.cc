// The program: the Qt window framework and the program's entry.
#include "app/start.h"
#include "ui/qt/qt_framework.h"

int main(int argc, char** argv) {
  auto fw = sondmark::MakeQtWindowFramework();
  return sondmark::WinMain(argc, argv, *fw);
}
