#pragma once

#include <string>
#include <variant>

namespace orvane::ipc {

// How a program on the session channel is known.
struct AppIdIdentity {
  std::string id;  // the store id of a game the launcher started
};
struct ProjectPathIdentity {
  std::string path;  // the Unity project named on the program's command line
};
struct ImageIdentity {
  std::string image;   // the program's executable
  std::string signer;  // who signed it; "unchecked" where signatures are not checked
};
using PeerIdentity = std::variant<AppIdIdentity, ProjectPathIdentity, ImageIdentity>;

class ChannelClient;

// A started game by its id (the client's label); a program whose command line names a project
// by that path; any other program by its image and signer.
PeerIdentity client_peer_identity(const ChannelClient& client);

// AppId("x"), ProjectPath("/p"), Image { image: "/bin/x", signer: "unchecked" }
std::string debug_string(const PeerIdentity& identity);

}  // namespace orvane::ipc
