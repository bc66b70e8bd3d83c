// The allocation probe: counting allocations made from a watched module's
// own code, and failing the chosen one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

#include "core/alloc_probe.h"
#include "core/host.h"
#include "core/module.h"
#include "core/node_instance.h"

namespace qelhost {
namespace {

// Loads a small fixture module whose exported functions allocate and free on request, and checks
// what AllocProbe records while it watches that module's code range. The probe goes by where the
// call comes from, so the same malloc counts from the fixture and not from the test. The members
// depend on their order: the module is opened first, lib is taken from its path, and the function
// pointers are looked up in lib. The destructor stops the watch before the module can be unloaded.
struct Fixture {
    std::unique_ptr<Module> module =
        Module::open(std::string(QEL_FIXTURE_DIR) + "/host_fixture_good.p");
    // RTLD_NOLOAD gives a handle to the library already loaded and does not load it again. The
    // handle holds its own reference, which the destructor gives back with dlclose.
    void *lib = dlopen(module->path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    template <class F> F entry(const char *name) { return reinterpret_cast<F>(dlsym(lib, name)); }
    void *(*mallocFrom)(std::size_t) = entry<void *(*)(std::size_t)>("fixtureMalloc");
    void *(*callocFrom)(std::size_t, std::size_t) =
        entry<void *(*)(std::size_t, std::size_t)>("fixtureCalloc");
    void *(*reallocFrom)(void *, std::size_t) =
        entry<void *(*)(void *, std::size_t)>("fixtureRealloc");
    void *(*alignedFrom)(std::size_t, std::size_t) =
        entry<void *(*)(std::size_t, std::size_t)>("fixtureAligned");
    void (*freeFrom)(void *) = entry<void (*)(void *)>("fixtureFree");
    ~Fixture() {
        AllocProbe::unwatch();
        dlclose(lib);
    }
};

class AllocProbeTest : public testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the bodies can rely on the probe.
    void SetUp() override {
        if (!AllocProbe::available())
            GTEST_SKIP() << "built without the allocation probe";
    }
};

TEST_F(AllocProbeTest, CountsOnlyAllocationsFromTheWatchedModule) {
    Fixture f;
    ASSERT_TRUE(f.mallocFrom && f.callocFrom && f.reallocFrom && f.alignedFrom && f.freeFrom);
    AllocProbe::watch(f.module->codeBegin(), f.module->codeEnd());
    void *a = f.mallocFrom(16);
    void *b = f.callocFrom(4, 8);
    a = f.reallocFrom(a, 64);
    void *c = f.alignedFrom(64, 32);
    void *mine = std::malloc(16); // the test's own allocation is not the module's
    auto *object = new int(3);
    // malloc, calloc, realloc and the aligned allocation make four. The resize counts as an
    // allocation but replaces its block, so only three blocks are live.
    EXPECT_EQ(AllocProbe::count(), 4u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) % 64, 0u);
    EXPECT_EQ(AllocProbe::liveBlocks(), 3); // a (grown), b and c
    f.freeFrom(a);
    f.freeFrom(b);
    std::free(c); // released outside the module still counts as released
    std::free(mine);
    delete object;
    EXPECT_EQ(AllocProbe::count(), 4u); // releasing is not counted
    EXPECT_EQ(AllocProbe::liveBlocks(), 0);

    AllocProbe::unwatch();
    f.freeFrom(f.mallocFrom(8));
    EXPECT_EQ(AllocProbe::count(), 4u);
}

TEST_F(AllocProbeTest, FailsTheChosenAllocationOnly) {
    Fixture f;
    AllocProbe::watch(f.module->codeBegin(), f.module->codeEnd());
    // Allocations are numbered from 1, so the calloc fails while the malloc before it and the
    // aligned one after it succeed. The failed attempt is still counted, hence three.
    AllocProbe::failAt(2);
    void *first = f.mallocFrom(16);
    void *second = f.callocFrom(1, 16);
    void *third = f.alignedFrom(32, 16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(AllocProbe::failures(), 1u);
    EXPECT_EQ(AllocProbe::count(), 3u);
    // A failed resize leaves the old block in place.
    AllocProbe::reset();
    // The reset starts the numbering again, so 1 now means the realloc below. Its result is not
    // stored in first, which still owns the old block and has to be freed.
    AllocProbe::failAt(1);
    EXPECT_EQ(f.reallocFrom(first, 1024), nullptr);
    f.freeFrom(first);
    f.freeFrom(third);
    AllocProbe::reset();
    EXPECT_EQ(AllocProbe::failures(), 0u);
}

TEST_F(AllocProbeTest, SeesTheShadingModulesOwnAllocations) {
    Host host;
    auto module = Module::open(QEL_MODULE_PATH);
    // The node is activated before the watch begins, so the count below comes from creating the
    // instance.
    host.activateNode(*module, "Lambert");
    AllocProbe::watch(module->codeBegin(), module->codeEnd());
    {
        NodeInstance node(host, *module, "Lambert");
        EXPECT_GT(AllocProbe::count(), 0u);
    }
    AllocProbe::unwatch();
}

} // namespace
} // namespace qelhost
