// The host profile, the global-service accessor and the logs it keeps.
#include "core/host.h"

#include <algorithm>
#include <atomic>
#include <cpuid.h>
#include <cstring>
#include <type_traits>

#include "core/nodes.h"
#include "core/params.h"

namespace qelhost {
namespace {

// A pointer that owns nothing: the latest makeCurrent() wins, and the Host must outlive any use
// made of it through current().
std::atomic<Host *> Current{nullptr};

// The number travels in the pointer itself, which must not be followed. A value of 0, such as the
// product word of build 0, looks the same as a refused service.
void *word(std::uint32_t value) { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(value)); }

// XCR0, the register state the system saves; asked only where OSXSAVE says
// the instruction exists.
std::uint64_t platformSavedStateComponents() {
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

bool isSceneInfoAlso(std::string_view name, std::uint32_t build) {
    const char *also = sceneInfoAlsoFor(build);
    return also && name == also;
}

// The host is looked up at each call, so an accessor a module has kept follows a change of current
// host, and answers null when there is none.
void *accessor(const char *name, std::int32_t) {
    Host *host = Host::current();
    return host && name ? host->lookup(name) : nullptr;
}

// "Instance Update" (an LWInstUpdate).
void instanceUpdate(const char *className, void *instance) {
    if (Host *host = Host::current())
        host->recordInstanceUpdate(className, instance);
}
// The function leaves lookup() as a void pointer, where the compiler can no longer compare its
// signature; this check does so instead.
static_assert(std::is_same_v<decltype(instanceUpdate), LWInstUpdate>);

} // namespace

// In these tables each limit is the last build with the older name: 1291 still answers the first
// name here, 1292 the second.
const char *itemInfoNameFor(std::uint32_t build) {
    return build <= 1291 ? LWITEMINFO_GLOBAL_4 : LWITEMINFO_GLOBAL_5;
}

const char *sceneInfoNameFor(std::uint32_t build) {
    if (build <= 1269)
        return LWSCENEINFO_GLOBAL_4;
    return build <= 1538 ? LWSCENEINFO_GLOBAL_5 : LWSCENEINFO_GLOBAL_6;
}

// Derived from the name chosen above, so the limit 1538 is not repeated here. The string_view
// makes this a comparison of text, not of addresses.
const char *sceneInfoAlsoFor(std::uint32_t build) {
    return sceneInfoNameFor(build) == std::string_view(LWSCENEINFO_GLOBAL_6) ? LWSCENEINFO_GLOBAL_7 : nullptr;
}

const char *lightInfoNameFor(std::uint32_t build) {
    return build <= 1538 ? LWLIGHTINFO_GLOBAL_4 : LWLIGHTINFO_GLOBAL_5;
}

const char *nodeInputNameFor(std::uint32_t build) {
    if (build <= 1446)
        return LWNODEINPUTFUNCS_GLOBAL_1;
    if (build <= 2237)
        return LWNODEINPUTFUNCS_GLOBAL_2;
    return build <= 2525 ? LWNODEINPUTFUNCS_GLOBAL_3 : LWNODEINPUTFUNCS_GLOBAL_4;
}

// Input and output names change at different builds: 2600 takes the fourth input name but still
// the second output name.
const char *nodeOutputNameFor(std::uint32_t build) {
    if (build <= 2237)
        return LWNODEOUTPUTFUNCS_GLOBAL_1;
    return build <= 2722 ? LWNODEOUTPUTFUNCS_GLOBAL_2 : LWNODEOUTPUTFUNCS_GLOBAL_3;
}

std::uint32_t readCpuCaps() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return 0;
    std::uint32_t caps = 0;
    // Here d and c hold edx and ecx of cpuid leaf 1; their scattered bits are moved to the places
    // core/host.h lists.
    if (d & (1u << 25)) caps |= 0x01;
    if (d & (1u << 26)) caps |= 0x02;
    if (c & (1u << 0)) caps |= 0x04;
    if (c & (1u << 9)) caps |= 0x08;
    if (c & (1u << 19)) caps |= 0x10;
    if (c & (1u << 20)) caps |= 0x20;
    if (c & (1u << 28)) caps |= 0x40;
    // AVX2 where leaf 7 has it and the system saves the wide registers.
    if ((c & (1u << 27)) && (c & (1u << 28)) && (platformSavedStateComponents() & 0x6) == 0x6) {
        // The condition tests bit 27 (OSXSAVE) first because && stops there, and xgetbv faults
        // without it. The mask 0x6 wants both the SSE and the AVX state saved: an XCR0 of 0x7
        // passes, 0x3 does not.
        unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
        if (__get_cpuid_count(7, 0, &a7, &b7, &c7, &d7) && (b7 & (1u << 5))) caps |= CpuCapAvx2;
    }
    return caps;
}

// The names stand in bit order, so 0x13 gives "sse sse2 sse4.1". Bits above the eighth are
// ignored.
std::string cpuCapsText(std::uint32_t caps) {
    static const char *const names[] = {"sse", "sse2", "sse3", "ssse3", "sse4.1", "sse4.2", "avx", "avx2"};
    std::string text;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(caps & (1u << bit)))
            continue;
        if (!text.empty())
            text += ' ';
        text += names[bit];
    }
    return text.empty() ? "none" : text;
}

Host::Host(HostProfile profile) : profile_(std::move(profile)), cpuCaps_(readCpuCaps()) {
    // Tested before makeCurrent(), so a refused build never becomes the current host. It reads
    // profile_ because the parameter has been moved from.
    if (profile_.build > 0xFFF)
        throw HostError("host build " + std::to_string(profile_.build) +
                        " does not fit the 12 bits of the product word (0 to 4095)");
    makeCurrent();
}

Host::~Host() {
    Host *self = this;
    // Clears the pointer only if it still names this host, so destroying an older host leaves a
    // newer one current. `self` is a local because a failed exchange overwrites it.
    Current.compare_exchange_strong(self, nullptr);
}

Host *Host::current() { return Current.load(std::memory_order_acquire); }

// The release store pairs with the acquire load in current(): a thread that sees the pointer also
// sees the host as it was built before the store.
void Host::makeCurrent() { Current.store(this, std::memory_order_release); }

GlobalFunc Host::global() { return accessor; }

std::uint32_t Host::systemWord() const {
    switch (profile_.kind) {
    case HostKind::Modeler: return LWSYS_MODELER;
    case HostKind::ScreamerNet: return LWSYS_SCREAMERNET;
    case HostKind::Layout: break;
    }
    return LWSYS_LAYOUT;
}

// Withdrawal beats everything else. Keep this list in step with lookup(): a name missing here is
// refused there before its branch is reached, and one without a branch there ends in null.
bool Host::offers(std::string_view name) const {
    if (profile_.withdrawn.count(std::string(name)))
        return false;
    const std::uint32_t b = profile_.build;
    return name == LWPRODUCTINFO_GLOBAL || name == LWSYSTEMID_GLOBAL ||
           name == LWVPARMFUNCS_GLOBAL || name == LWNODEFUNCS_GLOBAL ||
           name == nodeInputNameFor(b) || name == nodeOutputNameFor(b) ||
           name == lightInfoNameFor(b) || name == itemInfoNameFor(b) ||
           name == sceneInfoNameFor(b) || isSceneInfoAlso(name, b) || name == LWOBJECTINFO_GLOBAL ||
           name == LWENVELOPEFUNCS_GLOBAL || name == LWINSTUPDATE_GLOBAL ||
           (name == LWXPANELFUNCS_GLOBAL && panel_) ||
           (name == QEL_PROCESSORMASK_GLOBAL && profile_.processorMask);
}

// The name is logged before it is judged, so refused names count as lookups too. It must not be
// null; accessor() filters that out.
void *Host::lookup(const char *name) {
    {
        // The lock ends with this block because the scene branch below takes the same
        // non-recursive mutex and would otherwise deadlock.
        std::lock_guard lock(mutex_);
        lookups_.emplace_back(name);
    }
    const std::string_view n(name);
    if (!offers(n))
        return nullptr;
    const std::uint32_t b = profile_.build;
    if (n == LWPRODUCTINFO_GLOBAL)
        return word(productWord());
    if (n == LWSYSTEMID_GLOBAL)
        return word(systemWord());
    // The accessor returns a plain void pointer, so const is cast away here and below; receivers
    // must treat these records as read-only.
    if (n == LWVPARMFUNCS_GLOBAL)
        return const_cast<LWVParmFuncs *>(vparmFuncs());
    if (n == LWNODEFUNCS_GLOBAL)
        return const_cast<LWNodeFuncs *>(nodeFuncs());
    if (n == nodeInputNameFor(b))
        return const_cast<LWNodeInputFuncs *>(nodeInputFuncs());
    if (n == nodeOutputNameFor(b))
        return const_cast<LWNodeOutputFuncs *>(nodeOutputFuncs());
    if (n == lightInfoNameFor(b))
        return const_cast<LWLightInfo *>(lightInfoFuncs());
    if (n == itemInfoNameFor(b))
        return const_cast<LWItemInfo *>(itemInfoFuncs());
    if (n == sceneInfoNameFor(b) || isSceneInfoAlso(n, b)) {
        // The lock covers only the filling. The record is rewritten in place, so a module holding
        // the pointer from an earlier lookup sees the new values.
        std::lock_guard lock(mutex_);
        scene_.describe(sceneInfo_);
        return &sceneInfo_;
    }
    if (n == LWOBJECTINFO_GLOBAL)
        return const_cast<LWObjectInfo *>(objectInfoFuncs());
    if (n == LWENVELOPEFUNCS_GLOBAL)
        return const_cast<LWEnvelopeFuncs *>(envelopeFuncs());
    if (n == LWINSTUPDATE_GLOBAL)
        return reinterpret_cast<void *>(&instanceUpdate);
    if (n == LWXPANELFUNCS_GLOBAL)
        return const_cast<LWXPanelFuncs *>(panel_);
    // offers() has already made sure that the optional holds a value.
    if (n == QEL_PROCESSORMASK_GLOBAL)
        return word(*profile_.processorMask);
    return nullptr;
}

// Answers a copy, so the caller can walk it while further lookups are logged.
std::vector<std::string> Host::lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}

int Host::lookupCount(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(lookups_.begin(), lookups_.end(), name));
}

void Host::clearLookups() {
    std::lock_guard lock(mutex_);
    lookups_.clear();
}

std::vector<InstanceUpdate> Host::instanceUpdates() const {
    std::lock_guard lock(mutex_);
    return updates_;
}

void Host::clearInstanceUpdates() {
    std::lock_guard lock(mutex_);
    updates_.clear();
}

void Host::recordInstanceUpdate(const char *className, void *instance) {
    std::lock_guard lock(mutex_);
    updates_.push_back({className ? className : "", instance});
}

LWChanGroupID Host::createGroup(LWChanGroupID parent, const char *name) {
    auto group = std::make_unique<ChannelGroup>();
    group->name = name ? name : "";
    group->parent = parent;
    // Taken before the move below empties `group`. The record itself stays at this address until
    // it is destroyed, after which a new group may get the same ID.
    auto id = reinterpret_cast<LWChanGroupID>(group.get());
    std::lock_guard lock(mutex_);
    groups_.emplace(id, std::move(group));
    return id;
}

// An unknown ID is ignored. Groups made under this one stay and keep its ID as their parent.
void Host::destroyGroup(LWChanGroupID group) {
    std::lock_guard lock(mutex_);
    groups_.erase(group);
}

// The lock covers the search, not the use of the answer, which lasts only until the group is
// destroyed.
const ChannelGroup *Host::group(LWChanGroupID group) const {
    std::lock_guard lock(mutex_);
    auto it = groups_.find(group);
    return it == groups_.end() ? nullptr : it->second.get();
}

// The order is that of the map's keys, which are addresses, not the order of creation.
std::vector<const ChannelGroup *> Host::groups() const {
    std::lock_guard lock(mutex_);
    std::vector<const ChannelGroup *> all;
    for (const auto &[id, group] : groups_)
        all.push_back(group.get());
    return all;
}

const NodeActivation &Host::activateNode(const Module &module, std::string_view name,
                                         std::int32_t version) {
    const ServerInfo *server = module.findNode(name);
    if (!server)
        throw HostError(module.path() + ": no " LWNODE_HCLASS " server named \"" +
                        std::string(name) + "\"");
    // The key holds the server's own name, so asking by user name finds the same entry. It also
    // holds the version asked for, not the one accepted: asking for 5 and then 4 activates twice,
    // even if both settle on 4.
    auto key = std::make_tuple(module.serial(), server->name, version);
    if (auto it = activations_.find(key); it != activations_.end())
        return *it->second;

    // The server may ask for services while it activates, and the accessor answers from the
    // current host, so this one must be current first.
    makeCurrent();
    auto activation = std::make_unique<NodeActivation>();
    activation->module = &module;
    activation->server = server;
    // Offered from the requested version down; each offer starts from empty
    // records, so nothing a refused offer wrote is kept.
    std::int32_t code = AFUNC_BADVERSION;
    // With a version below 1 the loop does not run, and `code` still holds AFUNC_BADVERSION, so
    // the call throws.
    for (std::int32_t offered = version; offered >= 1; --offered) {
        activation->version = offered;
        activation->inst = LWInstanceFuncs{};
        activation->item = LWItemFuncs{};
        activation->rend = LWRenderFuncs{};
        activation->handler = LWNodeHandler{};
        // These pointers lead into the same heap record, so a NodeActivation must not be copied:
        // the copy's handler would still point at the original's records.
        activation->handler.inst = &activation->inst;
        activation->handler.item = &activation->item;
        activation->handler.rend = &activation->rend;
        code = module.activate(*server, offered, global(), &activation->handler);
        if (code != AFUNC_BADVERSION)
            break;
    }
    if (code != AFUNC_OK) {
        std::string offers;
        if (code == AFUNC_BADVERSION)
            offers = version > 1 ? " at every class version from " + std::to_string(version) + " down to 1"
                                 : " at class version " + std::to_string(version);
        throw HostError(module.path() + ": activation of " LWNODE_HCLASS " \"" + server->name +
                        "\" answered " + std::to_string(code) + " (" + activationCodeText(code) +
                        ")" + offers);
    }
    // Moving the unique_ptr into the map does not move the record, so this reference holds for the
    // life of the host.
    const NodeActivation &kept = *activation;
    activations_.emplace(std::move(key), std::move(activation));
    return kept;
}

} // namespace qelhost
