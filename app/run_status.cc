// The process-wide trouble flag of the current GO.
#include "app/run_status.h"

#include <atomic>

namespace sondmark {

namespace {
std::atomic<bool> Trouble{false};
}  // namespace

void NoteTrouble() { Trouble.store(true); }
bool HadTrouble() { return Trouble.load(); }
void ResetTrouble() { Trouble.store(false); }

}  // namespace sondmark
