/*
 * Exposes the live run's bet placement and dummy settlement to Python tests as a class named
 * RunOps. A test builds one from a namespace dict, the table's identity and opening amounts; each
 * method then forwards to the placement object inside it. Balance and on_layout read and write the
 * same account that placement was constructed with, so a test can set the state before a call and
 * inspect it afterwards.
 */
#include <memory>
#include <vector>

#include <pybind11/stl.h>

#include "module/convert.h"
#include "module/host.h"
#include "module/placement.h"
#include "placement/settlement.h"
#include "probe/probes.h"
#include "rules/outcome.h"

namespace py = pybind11;

namespace tidewell::probe {

namespace {

// The placements of one run, over a namespace dict the test fills with its fakes.
struct RunOps {
  RunOps(py::dict ns, TableRef ref, py::object initial_balance, double balance,
         std::vector<double> chips)
      : host(Namespace(std::move(ns)), std::move(ref)), placement(host, account) {
    // Runs after placement has been constructed, so its constructor sees the account before these
    // values are in. on_layout is not set here; a test sets it through the property.
    account.initial_balance = std::move(initial_balance);
    account.balance = balance;
    account.chips = std::move(chips);
  }

  // The order matters: members are initialised as declared, and placement is constructed from host
  // and account, so both must stay above it.
  Host host;
  placement::Account account;
  placement::Placement placement;
};

}  // namespace

void add_placement_probes(py::module_& m) {
  py::class_<RunOps>(m, "RunOps")
      .def(py::init([](py::dict ns, py::object casino, py::object table, py::object currency,
                       py::object version, py::object initial_balance, double balance,
                       std::vector<double> chips) {
             return std::make_unique<RunOps>(
                 std::move(ns), TableRef{casino, table, currency, version},
                 std::move(initial_balance), balance, std::move(chips));
           }),
           py::arg("ns"), py::arg("casino"), py::arg("table"), py::arg("currency"),
           py::arg("version"), py::arg("initial_balance"), py::arg("balance"),
           py::arg("chips") = std::vector<double>{})
      .def_property(
          "balance", [](const RunOps& ops) { return ops.account.balance; },
          [](RunOps& ops, double balance) { ops.account.balance = balance; })
      .def_property(
          "on_layout", [](const RunOps& ops) { return ops.account.on_layout; },
          [](RunOps& ops, double amount) { ops.account.on_layout = amount; })
      .def("click_even_chance",
           [](const RunOps& ops, std::string target) { ops.placement.click_even_chance(target); })
      .def("place_amount_on_ec",
           [](RunOps& ops, std::string target, double amount, double balance,
              py::object initial_balance) {
             // The two balances are this call's own arguments; the wrapper does not store them in
             // account.
             return ops.placement.place_amount_on_ec(target, amount, balance, initial_balance);
           })
      .def("keepalive_dummy_black",
           [](RunOps& ops, double min_chip) { ops.placement.keepalive_dummy_black(min_chip); })
      .def("place_ds_optimized",
           [](RunOps& ops, double total, int ds) { return ops.placement.place_ds_optimized(total, ds); })
      .def("place_wait_dummy_and_cost",
           [](RunOps& ops, std::string kind, double min_chip, double balance,
              py::object initial_balance) {
             placement::SixLines lines{};
             const double cost = ops.placement.place_wait_dummy_and_cost(
                 kind, min_chip, balance, initial_balance, &lines);
             // The result's shape depends on kind: "black" gives a bare float, any other kind a
             // (cost, lines) tuple.
             return kind == "black" ? py::object(py::float_(cost))
                                    : py::object(py::make_tuple(cost, py::cast(lines)));
           })
      .def("settle_wait_dummy", [](const RunOps& ops, long long r, std::string kind, double stake) {
        // The table may be any Python object. The str check comes first, so a table of None counts
        // as not French and utf8_of is not called on it.
        const py::object table = ops.host.ref().table;
        const bool french =
            py::isinstance<py::str>(table) && rules::is_french_table(utf8_of(table));
        return placement::settle_wait_dummy(r, kind, stake, french);
      });
}

}  // namespace tidewell::probe
