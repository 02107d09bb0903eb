// Where the window's Markdown views get their pictures: the worker's picture
// thread fetches each through the repository client's agent and decodes it
// within the memory one text may hold; the answers come back as worker
// events and are handed to the cache's pictures.
#pragma once

#include <optional>
#include <string>

#include "launcher/src/repo/worker.hpp"
#include "ui/src/images.hpp"
#include "ui/src/markdown.hpp"
#include "ui/src/textures.hpp"

namespace kvx {

// Gives the cache its pictures, asked for through `worker`; without a worker
// (or without textures) every picture shows its description.
void connect_markdown_cache(MarkdownCache& cache, const Worker* worker, TextureManager* textures);

// A picture the worker fetched (or could not): shown by every text that
// waits for it.
void deliver_markdown_picture(MarkdownCache& cache, const std::string& address,
                              std::optional<ColorImage> image);

}  // namespace kvx
