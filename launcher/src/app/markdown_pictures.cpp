/*
 * Builds the fetch function and the link opener that a Markdown cache calls later, each a lambda
 * that owns its shared state and so stays usable after the connecting call has returned.
 */
#include "launcher/src/app/markdown_pictures.hpp"

#include "launcher/src/engine/programs.hpp"
#include "launcher/src/repo/net.hpp"

namespace kvx {

PictureFetch markdown_picture_fetch(std::shared_ptr<const Repo> repo) {
  return [repo = std::move(repo)](const std::string& address) -> Result<std::string> {
    if (!is_web_address(address)) return failf("{} is not a web address", address);
    return fetch_with_retries(repo->agent, address, kMarkdownPictureLimit, repo->timings);
  };
}

void connect_markdown_cache(MarkdownCache& cache, std::shared_ptr<const Repo> repo,
                            RepaintRequest repaint, TextureManager* textures,
                            std::shared_ptr<OpenFailures> failures) {
  PictureFetch fetch;
  // Tested before the move; without a repository `fetch` stays an empty function and is handed to
  // the pictures as such.
  if (repo) fetch = markdown_picture_fetch(std::move(repo));
  cache.set_pictures(
      std::make_shared<MarkdownPictures>(std::move(fetch), std::move(repaint), textures));
  cache.set_link_opener([failures = std::move(failures)](const std::string& address) {
    open_link(address, failures ? failures->reporter(address) : OpenFailed{});
  });
}

}  // namespace kvx
