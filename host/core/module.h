// A loaded plug-in module: the file opened with the dynamic loader, its
// descriptor checked, its startup token and its server table read.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lwsdk.h"

namespace qelhost {

// The failure of a host operation, with a message saying where and what.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One server of a module's table, with its tag list made readable.
struct ServerInfo {
    const ServerRecord *record = nullptr; // the module's own record
    std::string className;                // "NodeHandler", "NodeInterface", ...
    std::string name;                     // "Qel_BLIN"
    std::string userName;                 // tag SRVTAG_USERNAME, or empty
    std::string group;                    // tag SRVTAG_NODEGROUP, or empty
    std::string editorKind;               // tag SRVTAG_EDITORKIND, or empty
    std::vector<ServerTagInfo> tags;      // every tag row before the terminator
    bool hasTagList = false;              // the record's tag list is not null
};

class Module {
public:
    // Loads the module file at `path`; throws HostError saying what is wrong
    // (missing file, not a shared object, no descriptor, wrong sync word or
    // version, startup failed).
    static std::unique_ptr<Module> open(const std::string &path);
    // As open, but answers null and sets `error` instead of throwing.
    static std::unique_ptr<Module> tryOpen(const std::string &path, std::string &error);

    // Calls shutdown with the startup token and unloads the file.
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    // The path the module was opened from.
    const std::string &path() const { return path_; }
    // The module's descriptor record.
    const ModuleDescriptor &descriptor() const { return *descriptor_; }
    // The token startup answered, handed to every activation.
    void *token() const { return token_; }
    // A number unique to this load within the process.
    std::uint64_t serial() const { return serial_; }
    // The servers of the table, in table order, up to the terminating record.
    const std::vector<ServerInfo> &servers() const { return servers_; }
    // The server of a class and name, or null.
    const ServerInfo *findServer(std::string_view className, std::string_view name) const;
    // The NodeHandler whose name or user name is `name`, or null.
    const ServerInfo *findNode(std::string_view name) const;

    // Calls the server's activation with the interface version, the accessor
    // and the record to fill; answers the activation code.
    std::int32_t activate(const ServerInfo &server, std::int32_t version, GlobalFunc global,
                          void *local) const;

    // The address of another symbol the module file exports, or null.
    void *symbol(const char *name) const;

    // First and one-past-last address of the module's loaded segments.
    std::uintptr_t codeBegin() const { return begin_; }
    std::uintptr_t codeEnd() const { return end_; }

private:
    Module() = default;

    std::string path_;
    void *handle_ = nullptr;
    const ModuleDescriptor *descriptor_ = nullptr;
    void *token_ = nullptr;
    std::uint64_t serial_ = 0;
    std::vector<ServerInfo> servers_;
    std::uintptr_t begin_ = 0;
    std::uintptr_t end_ = 0;
};

// The text of an activation code: "ok", "version not supported",
// "a host service is missing", or "code N".
std::string activationCodeText(std::int32_t code);

} // namespace qelhost
