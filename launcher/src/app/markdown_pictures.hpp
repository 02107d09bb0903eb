// Where the window's Markdown views get their pictures: through the
// repository client's HTTP agent, with its retries and time-outs, at most as
// large as a screenshot may be. Only http and https addresses are fetched.
#pragma once

#include <memory>

#include "launcher/src/app/open_failures.hpp"
#include "launcher/src/repo/repo.hpp"
#include "ui/src/markdown.hpp"

namespace kvx {

// The largest picture a Markdown text may show, as for screenshots.
inline constexpr size_t kMarkdownPictureLimit = 10 * 1024 * 1024;

// The fetch function of the Markdown pictures over `repo`'s agent.
PictureFetch markdown_picture_fetch(std::shared_ptr<const Repo> repo);

// Gives the cache its pictures (fetched through `repo`, none without one)
// and its link opener (open_link, which refuses anything but http and
// https); a link that cannot be opened is reported to `failures` when given.
void connect_markdown_cache(MarkdownCache& cache, std::shared_ptr<const Repo> repo,
                            RepaintRequest repaint, TextureManager* textures,
                            std::shared_ptr<OpenFailures> failures = nullptr);

}  // namespace kvx
