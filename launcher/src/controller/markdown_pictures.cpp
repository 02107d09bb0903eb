/*
 * Joins the Markdown cache to the worker: a request function goes in, which stays empty without a
 * worker, and fetched pictures are passed on to the cache.
 */
#include "launcher/src/controller/markdown_pictures.hpp"

#include <memory>
#include <utility>

namespace kvx {

void connect_markdown_cache(MarkdownCache& cache, const Worker* worker, TextureManager* textures) {
  PictureRequest request;
  if (worker) request = picture_requester(*worker);
  cache.set_pictures(std::make_shared<MarkdownPictures>(std::move(request), textures));
}

void deliver_markdown_picture(MarkdownCache& cache, const std::string& address,
                              std::optional<ColorImage> image) {
  if (MarkdownPictures* pictures = cache.pictures()) pictures->deliver(address, std::move(image));
}

}  // namespace kvx
