/*
 * Leaves the module it is given unchanged, ignoring both arguments.
 */
#include "module/register.h"

namespace tidewell {

void register_config(py::module_&, const Namespace&) {}

}  // namespace tidewell
