// Placeholder for the package dialog's sections "On your server" and
// "Portainer" until package_server.cpp and package_portainer.cpp land: they
// draw nothing and leave the state as it is. Delete this file when those two
// files are merged; nothing may be tested through it.
#include "launcher/src/dialogs/package_dialog.hpp"

namespace kvx {

void server_section(LauncherApp&, const AppEntry&, PackageDialogState&, const DockerVariant&,
                    std::vector<UiAction>&) {}
void apply_compose_result(LauncherApp&, const AppEntry&, PackageDialogState&, ComposeResult) {}

void portainer_section(LauncherApp&, const AppEntry&, PackageDialogState&, const DockerVariant&,
                       std::vector<UiAction>&) {}
void apply_environments_result(LauncherApp&, PackageDialogState&, EnvironmentsResult) {}
void apply_stacks_result(LauncherApp&, PackageDialogState&, StacksResult) {}
void apply_stack_result(LauncherApp&, const AppEntry&, PackageDialogState&, StackResult) {}

}  // namespace kvx
