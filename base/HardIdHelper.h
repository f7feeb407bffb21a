// The machine identifier: disk serial, network address and firmware text,
// joined by "\". Each part is empty when it cannot be read; the separators are
// always there. Nothing here needs more rights than a user has: a source the
// user may not read gives an empty part.
//
// Sources, under a root folder (the system's "/", or a fake tree in tests):
// - disk serial: the first physical disk in /sys/block (one with a device,
//   names in order): its device/serial, else the serial of its ATA IDENTIFY
//   data through SG_IO on /dev/NAME, else udev's ID_SERIAL_SHORT in
//   /run/udev/data/bMAJOR:MINOR;
// - network address: of the physical adapters in /sys/class/net (those with
//   a device behind them, not under /sys/devices/virtual: wired and wireless
//   alike), the first by the path of that device, built-in ones before those
//   on USB (a dongle plugged in must not take the place of the board's own);
//   its permanent address (ETHTOOL_GPERMADDR) where the driver gives one, else
//   its current one, in upper-case hexadecimal without separators. Tunnels,
//   bridges, veth and macvlan adapters, which VPNs and containers add and
//   remove, never count, so the text stays the same across them and boots;
//   with no physical adapter the part is empty;
// - firmware text: /sys/class/dmi/id/bios_version filtered to blank..'z',
//   one blank, and bios_date.
#pragma once

#include <cstdint>
#include <string>

std::string GetLocalHardId(const std::string& root = "/");

std::string DiskSerial(const std::string& root);
// An adapter's permanent (factory) address in upper-case hexadecimal, or
// empty when its driver has none to give.
using PermanentAddressLookup = std::string (*)(const std::string& adapter);
std::string EthtoolPermanentAddress(const std::string& adapter);
// Under a root other than "/" the adapters are no adapters of this system:
// `permanent` (none: the current addresses) stands in for the driver.
std::string NetworkAddress(const std::string& root, PermanentAddressLookup permanent);
std::string FirmwareText(const std::string& root);

// The serial number of 512 bytes of ATA IDENTIFY data: words 10 to 19 with
// the bytes of each word swapped, up to the first zero, blanks trimmed.
std::string IdentifySerial(const uint8_t* identify);
