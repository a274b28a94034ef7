/*
 * Leaves the module unchanged: the planning registration hook has an empty body.
 */
#include "module/register.h"

namespace tidewell {

void register_planning(py::module_&, const Namespace&) {}

}  // namespace tidewell
