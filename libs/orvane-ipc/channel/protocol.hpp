#pragma once

#include <array>
#include <string_view>

namespace orvane::ipc {

inline constexpr std::string_view kProtocolVersion = "1.7.0";

// The methods the launcher serves, in the order the hello reply lists them.
inline constexpr std::string_view kMethodHello = "session/hello";
inline constexpr std::string_view kMethodGetToken = "session/getToken";
inline constexpr std::string_view kMethodRequestAccess = "session/requestAccess";
inline constexpr std::string_view kMethodProjectStatus = "kiv/projectStatus";
inline constexpr std::string_view kMethodCheckUpdates = "kiv/checkUpdates";
inline constexpr std::string_view kMethodChatOpen = "chat/open";
inline constexpr std::array<std::string_view, 6> kMethods = {
    kMethodHello,         kMethodGetToken,     kMethodRequestAccess,
    kMethodProjectStatus, kMethodCheckUpdates, kMethodChatOpen};

// Notifications the launcher sends.
inline constexpr std::string_view kNotifyTokenUpdated = "session/tokenUpdated";
inline constexpr std::string_view kNotifySessionEnded = "session/ended";
inline constexpr std::string_view kNotifyChatShow = "chat/show";
inline constexpr std::string_view kNotifyCallAnswer = "call/answer";
inline constexpr std::string_view kNotifyInstanceJoin = "instance/join";
inline constexpr std::string_view kNotifyUpdatesAvailable = "kiv/updatesAvailable";

// Reasons of session/ended.
inline constexpr std::string_view kEndedSignedOut = "signed-out";
inline constexpr std::string_view kEndedExpired = "expired";
inline constexpr std::string_view kEndedBanned = "banned";
inline constexpr std::string_view kEndedAccessRevoked = "access-revoked";

}  // namespace orvane::ipc
