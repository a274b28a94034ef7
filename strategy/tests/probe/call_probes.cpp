#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "module/namespace.h"
#include "probe/probes.h"

namespace py = pybind11;

namespace tidewell::probe {

// binder(name, parameters) gives a pybind11 function taking (*args, **kwargs) that binds
// them with bind_arguments, as a callable defined through m.def would, and returns the
// bound {parameter: value}.
void add_call_probes(py::module_& m) {
  m.def(
      "binder",
      [](std::string name, std::vector<std::string> parameters) {
        struct Signature {
          std::string name;
          std::vector<std::string> texts;
          std::vector<const char*> parameters;
        };
        auto signature = std::make_shared<Signature>();
        signature->name = std::move(name);
        signature->texts = std::move(parameters);
        for (const auto& text : signature->texts) signature->parameters.push_back(text.c_str());
        return py::cpp_function([signature](py::args args, py::kwargs kwargs) {
          const auto bound = bind_arguments(signature->name.c_str(), signature->parameters, args,
                                            kwargs);
          py::dict out;
          for (std::size_t j = 0; j < bound.size(); ++j)
            out[signature->texts[j].c_str()] = bound[j];
          return out;
        });
      },
      py::arg("name"), py::arg("parameters"));
}

}  // namespace tidewell::probe
