/*
 * Out-of-line virtual destructor, giving the vtable and type information a home.
 */
#include "core/shared/KErrorHandling.h"

namespace KORVANE__ {

KErrorHandling::~KErrorHandling() = default;

} // namespace KORVANE__
