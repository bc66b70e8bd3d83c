// The reference host's own version text.
namespace qelhost {
const char *hostVersion() { return "qelhost 0.2.0"; }
} // namespace qelhost
