// Compiled by the layer tests with the include roots of the catalogue layer only: the
// catalogue's own header must be found, and with SONDMARK_PROBE_UPWARD a header of a
// layer above it (the scan) must not be, so that an include pointing up fails to build.
#include "catalogue/catalogue.h"

#ifdef SONDMARK_PROBE_UPWARD
#include "scan/scan.h"
#endif

int main() { return sondmark::CatalogueConnection() == nullptr ? 0 : 1; }
