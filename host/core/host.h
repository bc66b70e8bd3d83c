// The running host: what kind of host it pretends to be (build, Layout or
// Modeler), the global services it answers by name, and the records those
// services keep (lookups, instance updates, channel groups). One Host is the
// process's current host; the C service records reach it through current().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lwsdk.h"
#include "core/module.h"
#include "core/scene_model.h"

namespace qelhost {

enum class HostKind { Layout, Modeler, ScreamerNet };

// The host a module is shown: its build, kind and the services withdrawn.
struct HostProfile {
    std::uint32_t build = 2800;        // 12-bit build number, 0..4095
    HostKind kind = HostKind::Layout;
    std::set<std::string> withdrawn{}; // service names answered with null
    // Answered as "Qel Processor Mask" when set: the capability bits the
    // module may use (to time one build of its evaluation routines).
    std::optional<std::uint32_t> processorMask{};
};

// The versioned service names a host of `build` answers. A host that
// answers "LW Scene Info 6" answers "LW Scene Info 7" too (sceneInfoAlsoFor;
// null for older builds), as the hosts of that generation do; the one
// record serves both, "6" being its leading LWSCENEINFO6_SIZE bytes.
const char *itemInfoNameFor(std::uint32_t build);
const char *sceneInfoNameFor(std::uint32_t build);
const char *sceneInfoAlsoFor(std::uint32_t build);
const char *lightInfoNameFor(std::uint32_t build);
const char *nodeInputNameFor(std::uint32_t build);
const char *nodeOutputNameFor(std::uint32_t build);

// Processor capability bits as the module reads them (cpuid leaf 1):
// 0x01 SSE, 0x02 SSE2, 0x04 SSE3, 0x08 SSSE3, 0x10 SSE4.1, 0x20 SSE4.2, 0x40 AVX;
// and 0x80 AVX2 (leaf 7) where the system saves the 256-bit registers.
inline constexpr std::uint32_t CpuCapSse41 = 0x10;
inline constexpr std::uint32_t CpuCapAvx2 = 0x80;
std::uint32_t readCpuCaps();
// The bits as text, e.g. "sse sse2 sse3 ssse3 sse4.1 sse4.2 avx avx2".
std::string cpuCapsText(std::uint32_t caps);

// One call of "Instance Update".
struct InstanceUpdate {
    std::string className;
    void *instance = nullptr;
};

// A channel group made through "Animation Envelopes".
struct ChannelGroup {
    std::string name;
    LWChanGroupID parent = nullptr;
};

// A server activated once and kept: the handler record and the callback
// records it points at, filled by the server.
struct NodeActivation {
    const Module *module = nullptr;
    const ServerInfo *server = nullptr;
    std::int32_t version = 0; // the class version the server accepted
    LWInstanceFuncs inst{};
    LWItemFuncs item{};
    LWRenderFuncs rend{};
    LWNodeHandler handler{};
};

// Interface versions the host offers by default: the node class version of
// the records (LWNODECLASS_VERSION) and the panel interface version.
inline constexpr std::int32_t NodeHandlerVersion = LWNODECLASS_VERSION;
inline constexpr std::int32_t NodeInterfaceVersion = 4;

class Host {
public:
    // Makes a host of the profile and makes it the current host. Throws
    // HostError for a build above 4095.
    explicit Host(HostProfile profile = {});
    // Stops being current if it is.
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // The current host, or null.
    static Host *current();
    // Makes this host the current one.
    void makeCurrent();

    // The accessor handed to modules; it asks the current host.
    static GlobalFunc global();
    // Answers a service by name as the accessor does, and counts the lookup.
    void *lookup(const char *name);
    // Whether a service name is answered (not counted).
    bool offers(std::string_view name) const;

    const HostProfile &profile() const { return profile_; }
    // The "Product Info" word: build << 4.
    std::uint32_t productWord() const { return profile_.build << 4; }
    // The "System ID" word: LWSYS_MODELER, LWSYS_SCREAMERNET or 0.
    std::uint32_t systemWord() const;
    // The processor bits read when the host was made.
    std::uint32_t cpuCaps() const { return cpuCaps_; }

    // Lookups by name so far, in order, and the count for one name.
    std::vector<std::string> lookups() const;
    int lookupCount(std::string_view name) const;
    void clearLookups();

    // The scene the light, item, scene and object services describe.
    SceneModel &scene() { return scene_; }
    const SceneModel &scene() const { return scene_; }
    // The scene information record, owned by the host at a fixed address:
    // each lookup of "LW Scene Info" fills it afresh from the scene model,
    // so it holds the scene as it was at the latest lookup.
    const LWSceneInfo &sceneInfo() const { return sceneInfo_; }

    // The panel service answered for "LWXPanel" (null until set).
    void setPanelService(const LWXPanelFuncs *panel) { panel_ = panel; }
    const LWXPanelFuncs *panelService() const { return panel_; }

    // Calls of "Instance Update" so far.
    std::vector<InstanceUpdate> instanceUpdates() const;
    void clearInstanceUpdates();
    void recordInstanceUpdate(const char *className, void *instance);

    // Channel groups made through "Animation Envelopes"; the ID is the
    // record's address.
    LWChanGroupID createGroup(LWChanGroupID parent, const char *name);
    void destroyGroup(LWChanGroupID group);
    const ChannelGroup *group(LWChanGroupID group) const;
    std::vector<const ChannelGroup *> groups() const;

    // The node server `name` (server or user name) activated once for this
    // host. As a real host does, it offers `version` first and, while the
    // server answers AFUNC_BADVERSION, the next lower one down to 1; the
    // version accepted is kept in NodeActivation::version. Throws HostError
    // when the server is missing or no version is accepted (the failure is
    // not kept, so a later call retries).
    const NodeActivation &activateNode(const Module &module, std::string_view name,
                                       std::int32_t version = NodeHandlerVersion);

private:
    HostProfile profile_;
    std::uint32_t cpuCaps_ = 0;
    SceneModel scene_;
    LWSceneInfo sceneInfo_{};
    const LWXPanelFuncs *panel_ = nullptr;

    mutable std::mutex mutex_; // guards the logs below and sceneInfo_; never taken per sample
    std::vector<std::string> lookups_;
    std::vector<InstanceUpdate> updates_;
    std::map<LWChanGroupID, std::unique_ptr<ChannelGroup>> groups_;
    std::map<std::tuple<std::uint64_t, std::string, std::int32_t>, std::unique_ptr<NodeActivation>>
        activations_;
};

} // namespace qelhost
