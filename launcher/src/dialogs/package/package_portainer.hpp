// The decisions of the package dialog's section "Portainer": the stack name
// rule, the stack the app already runs as, the stack a typed name points
// at, the note and the state of the create/update button, and the request
// the deployment job gets. portainer_section (package_dialog.hpp) draws them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/docker.hpp"
#include "core/src/releases.hpp"
#include "launcher/src/controller/package_state.hpp"
#include "launcher/src/deploy/portainer.hpp"
#include "launcher/src/foundation/settings.hpp"

namespace kvx {

// 1 to 63 bytes of a-z, 0-9, '-' and '_', beginning with a letter or a digit.
bool stack_name_valid(std::string_view name);

// The name of the stack the app was deployed as, when the loaded stacks of
// the environment hold the saved stack id.
std::optional<std::string> saved_stack_name(const std::optional<StacksResult>& stacks,
                                            std::optional<uint64_t> saved_stack);

// The first loaded stack with exactly this name.
std::optional<uint64_t> existing_stack(const std::optional<StacksResult>& stacks,
                                       std::string_view wanted_name);

// The variant's downloaded compose file as text (invalid UTF-8 replaced,
// CR LF as LF); empty when the download lacks it.
std::string variant_compose_text(const std::vector<DownloadedFile>& files,
                                 const DockerVariant& variant);

// What the compose file of the variant needs besides itself.
ComposeScan variant_compose_scan(const DockerVariant& variant, std::string_view compose_text);

// What the section shows below the environment row.
struct StackPlan {
  std::optional<std::string> saved_name{};  // shown read-only in place of the field
  std::string wanted_name{};                // the field trimmed (or the saved name)
  std::optional<uint64_t> existing{};       // the stack that would be updated
  std::optional<std::string> limits{};      // why the variant cannot be a stack
  std::optional<std::string> note{};        // only once the stacks are loaded
  std::string button_label{};               // "Create in Portainer" or "Update in Portainer"
  bool name_error = false;                  // a typed name that breaks the rule
  bool enabled = false;
};
StackPlan stack_plan(const PackageDialogState& state, std::optional<uint64_t> saved_stack,
                     const DockerVariant& variant);

// The deployment the button starts: the compose file pointed at the one
// env file a stack has, and the entered variables of that env file. None
// while no environment is chosen or the compose file was not downloaded.
std::optional<StackDeployRequest> stack_deploy_request(const PackageDialogState& state,
                                                       const StackPlan& plan,
                                                       const DockerVariant& variant,
                                                       const PortainerSettings& connection);

}  // namespace kvx
