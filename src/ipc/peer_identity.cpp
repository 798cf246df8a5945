#include "ipc/peer_identity.hpp"

#include <fmt/format.h>

namespace orvane::ipc {

std::string debug_string(const PeerIdentity& identity) {
  struct Visitor {
    std::string operator()(const AppIdIdentity& a) const {
      return fmt::format("AppId(\"{}\")", a.id);
    }
    std::string operator()(const ProjectPathIdentity& p) const {
      return fmt::format("ProjectPath(\"{}\")", p.path);
    }
    std::string operator()(const ImageIdentity& i) const {
      return fmt::format("Image {{ image: \"{}\", signer: \"{}\" }}", i.image, i.signer);
    }
  };
  return std::visit(Visitor{}, identity);
}

}  // namespace orvane::ipc
