#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"

namespace orvane {
class AppHandle;
}

namespace orvane::auth {

// Hashed hardware identifiers; each a SHA-256 in 64 lower-case hex digits, or absent.
struct HardwareIds {
  std::optional<std::string> machine_guid, smbios_uuid, baseboard_serial, disk_serial, cpu_id;
  platform::json::Value to_json() const;
};

// The same five parts holding raw texts.
using RawHardwareIds = HardwareIds;

// The machine's display label: COMPUTERNAME, HOSTNAME, /etc/hostname, the `hostname` program,
// else "unknown"; the first that is not blank, trimmed.
std::string device_label();

std::optional<std::string> normalize_hardware_value(std::string_view raw);
std::optional<std::string> hash_hardware_id(std::string_view part, std::string_view raw);
HardwareIds hash_hardware_ids(const RawHardwareIds& raw);
int count_hardware_ids(const HardwareIds& ids);
// Nothing is read on this platform, so there is never any identifier to send.
std::optional<HardwareIds> collect_hardware_ids();

// The hardware identifiers within about three seconds; the first call collects them on the
// blocking pool and every later one answers from the process-wide cache.
std::optional<HardwareIds> read_hardware_ids(AppHandle& app);
bool hardware_ids_cached();

// {label, os: "linux", hardware}
platform::json::Value build_device_input(AppHandle& app);

}  // namespace orvane::auth
