// Loading a module file and reading its descriptor and server table.
#include "core/module.h"

#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qelhost {
namespace {

// Tables this long without a terminator are taken as garbage rather than
// read on toward the end of the mapping.
constexpr std::size_t MaxServers = 4096;
// A list may hold 256 rows before its terminator; the counter reaches 257 on the next row and the
// module is refused.
constexpr std::size_t MaxTags = 256;

// Atomic, so that loads on different threads still draw different numbers. Counting starts at 1,
// which leaves 0 as the value of a module that has not been numbered. A load that is refused later
// on has still used up its number.
std::atomic<std::uint64_t> NextSerial{1};

} // namespace

// Only HostError becomes a null answer; another exception, such as a failed allocation, passes
// through to the caller. On success `error` is left as it was.
std::unique_ptr<Module> Module::tryOpen(const std::string &path, std::string &error) {
    try {
        return open(path);
    } catch (const HostError &e) {
        error = e.what();
        return nullptr;
    }
}

// The steps run from harmless to binding: look at the path, load the file, check the descriptor,
// read the whole table, and call startup last. Each refusal is a throw, and once the Module object
// holds the handle, unwinding destroys it and so unloads the file.
std::unique_ptr<Module> Module::open(const std::string &path) {
    const std::string where = path + ": ";
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined answers false and is
    // reported as missing.
    if (!std::filesystem::exists(path, ec))
        throw HostError(where + "no such file");
    if (std::filesystem::is_directory(path, ec))
        throw HostError(where + "it is a folder, not a module file");

    std::string loadError;
    platform::LibraryHandle handle = platform::openLibrary(path, loadError);
    if (!handle) throw HostError(where + loadError);

    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<Module> module(new Module());
    module->path_ = path;
    module->handle_ = handle; // from here the destructor unloads it
    module->serial_ = NextSerial.fetch_add(1);

    auto *descriptor =
        static_cast<const ModuleDescriptor *>(platform::findSymbol(handle, LWMODULE_DESCRIPTOR_SYMBOL));
    if (!descriptor)
        throw HostError(where + "has no module descriptor (symbol " LWMODULE_DESCRIPTOR_SYMBOL
                                ")");
    char word[16];
    // The sync word comes first because it tells whether the symbol is a descriptor at all; the
    // other fields mean nothing until it matches. The text needs 11 characters with its
    // terminator, so 16 are enough.
    if (descriptor->sysSync != MOD_SYSSYNC) {
        std::snprintf(word, sizeof word, "0x%08X", descriptor->sysSync);
        throw HostError(where + "the descriptor's sync word is " + word + ", expected 0x04121994");
    }
    if (descriptor->sysVersion != MOD_SYSVER)
        throw HostError(where + "the descriptor's interface version is " +
                        std::to_string(descriptor->sysVersion) + ", expected " +
                        std::to_string(MOD_SYSVER));
    if (!descriptor->startup)
        throw HostError(where + "the descriptor has no startup routine");
    if (!descriptor->serverDefs)
        throw HostError(where + "the descriptor has no server table");

    // Read the table before startup so that a bad table is refused without
    // running any of the module's code.
    std::vector<ServerInfo> servers;
    const ServerRecord *record = descriptor->serverDefs;
    for (std::size_t i = 0;; ++i, ++record) {
        if (i == MaxServers)
            throw HostError(where + "the server table has no terminating record within " +
                            std::to_string(MaxServers) + " records");
        // A null class name marks the end of the table, so the other fields of that record are not
        // looked at.
        if (!record->className)
            break;
        // Messages count servers from 1: the record at i = 0 is "server 1".
        const std::string row = "server " + std::to_string(i + 1);
        if (!record->name)
            throw HostError(where + row + " (" + record->className + ") has no name");
        if (!record->activate)
            throw HostError(where + row + " (" + record->className + " " + record->name +
                            ") has no activation routine");
        ServerInfo info;
        // The record stays in the module's memory, and so do the strings that the copied tag rows
        // point to. They hold only while the Module lives, whereas className, name and the texts
        // picked out of the tags are copies of their own.
        info.record = record;
        info.className = record->className;
        info.name = record->name;
        info.hasTagList = record->tagInfo != nullptr;
        if (record->tagInfo) {
            std::size_t t = 0;
            for (const ServerTagInfo *tag = record->tagInfo; tag->string; ++tag) {
                if (++t > MaxTags)
                    throw HostError(where + row + " (" + info.name +
                                    ") has a tag list without a terminating row");
                info.tags.push_back(*tag);
                // The upper 16 bits tell the kind of tag and the lower 16 are ignored here:
                // 0x00051234 is compared as 0x00050000. When a kind occurs twice, the later row
                // wins.
                switch (tag->tag & 0xFFFF0000u) {
                case SRVTAG_USERNAME: info.userName = tag->string; break;
                case SRVTAG_NODEGROUP: info.group = tag->string; break;
                case SRVTAG_EDITORKIND: info.editorKind = tag->string; break;
                default: break;
                }
            }
        }
        servers.push_back(std::move(info));
    }

    // The descriptor is an object inside the loaded file, so its address serves to find the image
    // it belongs to.
    platform::imageRange(descriptor, module->begin_, module->end_);

    // Set only now, after the last check of the table, so that a refusal up to here unloads the
    // file without calling shutdown.
    module->descriptor_ = descriptor;
    module->servers_ = std::move(servers);
    void *token = descriptor->startup();
    if (!token) {
        module->descriptor_ = nullptr; // no shutdown without a token
        throw HostError(where + "startup answered no token; the module refused to start");
    }
    module->token_ = token;
    return module;
}

// Shutdown has to come before the unload, because its code lies in the file being unloaded. It
// runs only when startup gave a token, and a descriptor may leave it null.
Module::~Module() {
    if (descriptor_ && token_ && descriptor_->shutdown)
        descriptor_->shutdown(token_);
    if (handle_)
        platform::closeLibrary(handle_);
}

void *Module::symbol(const char *name) const { return platform::findSymbol(handle_, name); }

// An exact comparison in table order, so of two servers with the same class and name the first is
// found. The pointer leads into servers_, which does not change after open, and holds as long as
// the Module.
const ServerInfo *Module::findServer(std::string_view className, std::string_view name) const {
    for (const ServerInfo &server : servers_)
        if (server.className == className && server.name == name)
            return &server;
    return nullptr;
}

// Server names are tried over the whole table before any user name. If the first server has the
// user name "A" and the second the name "A", asking for "A" gives the second.
const ServerInfo *Module::findNode(std::string_view name) const {
    if (const ServerInfo *server = findServer(LWNODE_HCLASS, name))
        return server;
    for (const ServerInfo &server : servers_)
        if (server.className == LWNODE_HCLASS && server.userName == name)
            return &server;
    return nullptr;
}

// The server must come from this module's own table, because its activation is handed this
// module's token.
std::int32_t Module::activate(const ServerInfo &server, std::int32_t version, GlobalFunc global,
                              void *local) const {
    return server.record->activate(version, global, local, token_);
}

std::string activationCodeText(std::int32_t code) {
    switch (code) {
    case AFUNC_OK: return "ok";
    case AFUNC_BADVERSION: return "version not supported";
    case AFUNC_BADGLOBAL: return "a host service is missing";
    default: return "code " + std::to_string(code);
    }
}

} // namespace qelhost
