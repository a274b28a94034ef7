/*
 * Registers nothing: a call leaves the Python module and namespace untouched.
 */
#include "module/register.h"

namespace tidewell {

void register_engine(py::module_&, const Namespace&) {}

}  // namespace tidewell
