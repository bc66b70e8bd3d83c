// Test suites that drive the module file built with the tests: the file is
// opened once for all the cases of a suite.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/host.h"
#include "core/module.h"
#include "panel/panel_service.h"

namespace qelhost {

// A suite whose cases share the built module; `Base` is the fixture to grow
// from (a parameterised one, say).
template <class Base = testing::Test>
class BuiltModuleSuite : public Base {
protected:
    static void SetUpTestSuite() { module = Module::open(QEL_MODULE_PATH); }
    static void TearDownTestSuite() { module.reset(); }

    static inline std::unique_ptr<Module> module;
};

// The built module with a fresh host for each case, whose panels go to the
// reference panel service, emptied before the case.
class HostWithBuiltModule : public BuiltModuleSuite<> {
protected:
    void SetUp() override {
        resetPanelService();
        host.setPanelService(panelService());
    }

    Host host;
};

// The profile of a host of the Modeler kind, otherwise as the default one.
inline HostProfile modelerProfile() {
    HostProfile modeler;
    modeler.kind = HostKind::Modeler;
    return modeler;
}

} // namespace qelhost
