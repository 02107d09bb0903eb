// Running a Docker variant of an app on this PC with Docker Compose: the
// variant's files are written into the app's project folder and the Compose
// project is started there in the background. Starting one variant takes
// down the containers of another variant of the same project first, so an
// app never runs twice side by side.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/error.hpp"

namespace kvx {

// A variant's file: its relative path ('/' between pieces) and its text.
using ComposeFile = std::pair<std::string, std::string>;

// Writes the files into `project_folder` (a file whose path is a key of
// `replacements` gets the map's text instead of its own), pulls the images
// when `pull` is set, runs "down --remove-orphans" for the project when its
// containers came from another compose file, and starts the project with
// "up -d --remove-orphans". Blocks while Docker runs.
// Success: "Started in {}" filled with the project folder.
// Errors, the first that happens (files written before it stay):
// "cannot create <folder>" over the system's error; the path check's text;
// the system's error for a parent folder; "cannot write <file>" over the
// system's error; "docker cannot be started"; "docker <arguments>: <output>".
Result<std::string> compose_run(const std::filesystem::path& project_folder,
                                const std::vector<ComposeFile>& files,
                                const std::map<std::string, std::string>& replacements,
                                std::string_view project_name, std::string_view compose_file,
                                bool pull);

// A path text as Compose labels are compared: trimmed of white space, every
// '\' turned into '/', ASCII letters in lower case.
std::string comparable_path(std::string_view path);

}  // namespace kvx
