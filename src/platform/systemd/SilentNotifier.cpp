// The notifier of builds without libsystemd: nothing to tell.
#include "platform/ServiceNotifier.h"

namespace dkx {

std::unique_ptr<ServiceNotifier> MakeServiceNotifier() { return std::make_unique<SilentServiceNotifier>(); }

}  // namespace dkx
