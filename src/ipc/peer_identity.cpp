/*
 * Chooses how a connected program is named and renders that name as text. The choice goes from a
 * launcher-started game's label, through the project on the command line, down to the executable
 * and its signer.
 */
#include "ipc/peer_identity.hpp"

#include <fmt/format.h>

#include "orvane-ipc/channel/channel_client.hpp"

namespace orvane::ipc {

PeerIdentity client_peer_identity(const ChannelClient& client) {
  if (!client.peer) return AppIdIdentity{client.label};
  const PeerProcess& p = *client.peer->process;
  if (p.project_path_from_command_line && !p.project_path_from_command_line->empty())
    return ProjectPathIdentity{*p.project_path_from_command_line};
  // The signer's text is used only when the signature was verified; otherwise the name of the
  // signature's state takes its place.
  std::string signer = p.signature.state == SignatureVerdict::State::verified
                           ? p.signature.text
                           : std::string(state_text(p.signature.state));
  // Falls back from full path to bare name to pid, so the image is not empty: with neither known,
  // process 42 becomes "pid-42".
  std::string image = !p.image_path.empty()   ? p.image_path
                      : !p.image_name.empty() ? p.image_name
                                              : fmt::format("pid-{}", p.pid);
  return ImageIdentity{std::move(image), std::move(signer)};
}

std::string debug_string(const PeerIdentity& identity) {
  // Has one overload for each identity kind; a kind added to the variant without one fails to
  // compile here.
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
