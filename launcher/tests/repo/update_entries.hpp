// Catalog entries for the tests of which updates are due, shared by the
// decision's own tests and the command line's: one app "tool" with the
// given channel pointers, each with an installer unless told otherwise.
#pragma once

#include <map>
#include <utility>

#include "core/src/catalog.hpp"
#include "core/src/version.hpp"

namespace kvx::update_testing {

inline ChannelPointer release(const char* version, bool installer = true) {
  ChannelPointer p;
  p.version = *parse_version(version);
  if (installer) {
    p.installer.emplace();
    p.installer->file = "setup.exe";
  }
  return p;
}

inline AppEntry app(std::map<Channel, ChannelPointer> channels) {
  AppEntry a;
  a.id = "tool";
  a.name = "Tool";
  a.channels = std::move(channels);
  return a;
}

}  // namespace kvx::update_testing
