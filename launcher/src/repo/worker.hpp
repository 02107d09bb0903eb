// The window's road to slow work. The window starts the worker once and asks
// it for the catalog, news, statistics, release lists, screenshots, icons and
// documents (each fetched on a short-lived thread named after what it
// fetches) and queues install, update, uninstall and self-update jobs, which
// run one at a time in submission order on the one long-lived thread
// "kvx-jobs". No worker thread touches the window's state: every thread
// reports through one channel of WorkerEvents and then asks the window to
// repaint, so the window drains the channel on its next frame.
//
// All worker threads belong to the program's background group
// (base/src/threads.hpp): a fetch may outlive the window and the Worker, and
// carries shared handles of what it uses; the repaint request it was given
// must therefore stay callable until the end of the program has stopped the
// group. Jobs still queued at that point are left, a running one is stopped
// with its transfers.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/src/catalog.hpp"
#include "base/src/error.hpp"
#include "core/src/news.hpp"
#include "core/src/releases.hpp"
#include "core/src/stats.hpp"
#include "core/src/version.hpp"
#include "launcher/src/engine/engine.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/repo/repo_jobs.hpp"
#include "launcher/src/foundation/state.hpp"
#include "ui/src/images.hpp"
#include "ui/src/pending.hpp"

namespace kvx {

struct Repo;

// ---- Jobs -----------------------------------------------------------------

// What a job does.
struct JobKind {
  // Install or update to `version`. Without an installer the release is
  // looked up by version in the app's releases.json first. `is_beta` becomes
  // the record's channel, `pin` its pinned flag.
  struct Install {
    std::optional<InstallerFile> installer{};
    Version version{};
    bool is_beta = false;
    bool pin = false;
    friend bool operator==(const Install&, const Install&) = default;
  };
  // Remove the app through its "Installed apps" entry.
  struct Uninstall {
    friend bool operator==(const Uninstall&, const Uninstall&) = default;
  };
  // Replace the running launcher by that release.
  struct SelfUpdate {
    InstallerFile installer{};
    Version version{};
    friend bool operator==(const SelfUpdate&, const SelfUpdate&) = default;
  };

  std::variant<Install, Uninstall, SelfUpdate> value = Uninstall{};

  friend bool operator==(const JobKind&, const JobKind&) = default;
};

// One queued job. The app's id names the job everywhere.
struct JobRequest {
  AppEntry app{};  // a copy, as the catalog describes the app
  JobKind kind{};
  CancelFlag cancel = make_cancel_flag();  // shared with the window
};

// How a job ended, in declaration order.
enum class JobOutcome {
  Done,       // message: the success text
  Cancelled,  // no message
  AppInUse,   // message: the error's outermost message
  Failed,     // message: the error with its whole chain
};

// ---- Events ---------------------------------------------------------------

// One message from a worker thread to the window. Failure texts are errors
// with their chain of causes, each message followed by ": " and its cause.
struct WorkerEvent {
  struct CatalogLoaded {
    tl::expected<CatalogLoad, std::string> result;
  };
  struct IconLoaded {
    std::string path;                   // the icon path that was asked for
    std::optional<ColorImage> image{};  // none when fetching or decoding failed
  };
  struct ReleasesLoaded {
    std::string app_id;
    tl::expected<ReleaseIndex, std::string> result;
  };
  struct NewsLoaded {
    // None inside: the repository has no news.
    tl::expected<std::optional<NewsFeed>, std::string> result;
  };
  struct StatsLoaded {
    // None inside: the repository has no statistics (any more); an error:
    // they could not be fetched this time.
    tl::expected<std::optional<Stats>, std::string> stats{};
  };
  struct MediaLoaded {
    std::string sha256;  // the screenshot's key
    std::optional<ColorImage> image{};
  };
  struct PictureLoaded {
    std::string address;  // the Markdown picture's address, as asked for
    std::optional<ColorImage> image{};
  };
  struct DocumentLoaded {
    std::string app_id;
    std::string doc_id;
    tl::expected<std::filesystem::path, std::string> result;
    // A Markdown or plain-text document's text, read on the fetching thread
    // (document_text): a long one is never read on the UI thread. None for
    // the other kinds, which open in the system's viewer.
    std::optional<std::string> text{};
  };
  struct JobStarted {
    std::string app_id;
  };
  struct JobProgress {
    std::string app_id;
    InstallProgress progress{};
  };
  struct JobFinished {
    JobOutcome outcome = JobOutcome::Done;
    std::optional<std::string> message{};
    std::string app_id;
    JobKind kind{};
  };

  using Value =
      std::variant<CatalogLoaded, IconLoaded, ReleasesLoaded, NewsLoaded, StatsLoaded, MediaLoaded,
                   PictureLoaded, DocumentLoaded, JobStarted, JobProgress, JobFinished>;
  Value value;
};

// ---- Channels -------------------------------------------------------------

namespace detail {

// An unbounded queue with many senders and one receiver. Sending never
// blocks. Once closed, sends are refused and the receiver still gets what
// was queued before.
template <class T>
class Channel {
 public:
  bool send(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }
  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    T item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }
  // Waits for the next item; none once the channel is closed and empty, or
  // once `stop` is requested (what is queued then is left).
  std::optional<T> receive(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, stop, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty() || stop.stop_requested()) return std::nullopt;
    T item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace detail

class EventReceiver;

// A sending end of the event channel; copies send into the same channel.
class EventSender {
 public:
  // False when the window is gone; callers ignore it.
  bool send(WorkerEvent event) const { return channel_->send(std::move(event)); }

 private:
  friend std::pair<EventSender, EventReceiver> make_event_channel();
  explicit EventSender(std::shared_ptr<detail::Channel<WorkerEvent>> c) : channel_(std::move(c)) {}
  std::shared_ptr<detail::Channel<WorkerEvent>> channel_;
};

// The window's end of the event channel. Once it is gone, sends fail.
class EventReceiver {
 public:
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept = default;
  ~EventReceiver() {
    if (channel_) channel_->close();
  }
  // Every event waiting now, in arrival order; never waits.
  std::vector<WorkerEvent> drain();

 private:
  friend std::pair<EventSender, EventReceiver> make_event_channel();
  explicit EventReceiver(std::shared_ptr<detail::Channel<WorkerEvent>> c)
      : channel_(std::move(c)) {}
  std::shared_ptr<detail::Channel<WorkerEvent>> channel_;
};

std::pair<EventSender, EventReceiver> make_event_channel();

// The one sending end of the job channel; when it goes, the job thread runs
// what is left in the channel and ends.
class JobSender {
 public:
  explicit JobSender(std::shared_ptr<detail::Channel<JobRequest>> c) : channel_(std::move(c)) {}
  JobSender(JobSender&&) noexcept = default;
  JobSender& operator=(JobSender&&) noexcept = default;
  ~JobSender() {
    if (channel_) channel_->close();
  }
  bool send(JobRequest request) const { return channel_->send(std::move(request)); }

 private:
  std::shared_ptr<detail::Channel<JobRequest>> channel_;
};

// The sending end of the picture queue; when it goes, "kvx-pictures" fetches
// what is left in the queue and ends.
class PictureSender {
 public:
  explicit PictureSender(std::shared_ptr<detail::Channel<std::string>> c)
      : channel_(std::move(c)) {}
  PictureSender(PictureSender&&) noexcept = default;
  PictureSender& operator=(PictureSender&&) noexcept = default;
  ~PictureSender() {
    if (channel_) channel_->close();
  }
  std::weak_ptr<detail::Channel<std::string>> channel() const { return channel_; }

 private:
  std::shared_ptr<detail::Channel<std::string>> channel_;
};

// ---- The worker -----------------------------------------------------------

// Icon paths whose fetch has started and not yet ended.
struct IconsInFlight {
  std::mutex mutex;
  std::set<std::string> paths;
};

// What the engine is given beyond the repository, paths and state. The
// defaults are the program's; tests shorten the waits, fake the installers
// and point a self-update at a file of their own.
struct JobOptions {
  EngineTimings timings{};
  ProgramStarter starter{};
  std::optional<std::filesystem::path> self_update_target{};  // none: the running program
};

struct Worker {
  EventSender event_sender;
  EventReceiver event_receiver;
  JobSender job_sender;
  Paths paths;
  std::shared_ptr<const Repo> repo;
  std::shared_ptr<SharedState> state;
  RepaintRequest gui;  // asks the window for a frame; callable from any thread
  std::shared_ptr<IconsInFlight> icons_in_flight;
  PictureSender pictures;
  // What screenshots and Markdown pictures are scaled down to fit; the
  // window sets it from its renderer and screen.
  std::shared_ptr<PictureBounds> picture_bounds =
      std::make_shared<PictureBounds>(kDefaultPictureBounds);
};

// Creates the channels and starts "kvx-jobs" and "kvx-pictures". A job thread that cannot be
// started stops the program ("cannot spawn job thread"), unless the program
// is ending anyway.
Worker start_worker(RepaintRequest gui, std::shared_ptr<const Repo> repo, Paths paths,
                    std::shared_ptr<SharedState> state, JobOptions options = {});

// Starts "kvx-catalog", "kvx-news" and "kvx-stats", in this order.
void check_for_updates(const Worker& worker);
// Starts "kvx-releases" for the app's release list.
void request_releases(const Worker& worker, std::string_view app_id);
// Starts "kvx-media" for one screenshot.
void request_media(const Worker& worker, std::string_view app_id, const MediaFile& shot);
// Starts "kvx-doc" for one document.
void request_document(const Worker& worker, std::string_view app_id, const AppDoc& doc);
// The text a document file shows: its bytes as UTF-8 (a broken sequence
// replaced) with CR LF line ends as LF, in one pass over the text.
std::string document_text(std::string_view bytes);
// Starts "kvx-icon" unless that icon's fetch is already under way.
void request_icon(const Worker& worker, std::string_view path);
// Asks for the picture of a Markdown text at `address`: queued for the one
// thread "kvx-pictures", which fetches the queued pictures one after another
// (fetch_markdown_picture_job, decoded within the memory one text may hold)
// and reports each as PictureLoaded. The requester stays callable after the
// worker is gone; it then asks nothing.
using PictureRequester = std::function<void(const std::string& address)>;
PictureRequester picture_requester(const Worker& worker);
// Queues a job; dropped silently when the job thread is gone.
void submit_job(const Worker& worker, JobRequest request);
// Every event waiting now, in arrival order; never waits.
std::vector<WorkerEvent> drain_events(Worker& worker);

// The download statistics: stats.json, unsigned, at most 4 MiB; a body that
// does not parse gives empty statistics. None when the file is missing (no
// log line): the counts shown so far are gone. An error when it cannot be
// read (logged at Info): the counts shown so far still hold.
tl::expected<std::optional<Stats>, std::string> fetch_stats(const Repo& repo);

// ---- Install job ----------------------------------------------------------

// What a running job's progress reports go through: the job's app id, the
// repaint request and a sender behind a mutex of its own, so the engine may
// report from any thread.
struct JobProgressSender {
  JobProgressSender(std::string id, RepaintRequest repaint, EventSender events)
      : app_id(std::move(id)), gui(std::move(repaint)), sender(std::move(events)) {}
  std::string app_id;
  RepaintRequest gui;
  std::mutex mutex;
  EventSender sender;
};

// Sends JobProgress with the app id and the report, then asks for a repaint.
void send_job_progress(JobProgressSender& sink, const InstallProgress& progress);

// Runs one job on the calling thread ("kvx-jobs") and reports it: JobStarted,
// any number of JobProgress, JobFinished; or JobFinished (Cancelled) alone
// for a job cancelled before it started. Nothing escapes: every failure ends
// in JobFinished.
void install_job(const std::shared_ptr<const Repo>& repo, const Paths& paths,
                 const std::shared_ptr<SharedState>& state, const EventSender& events,
                 const RepaintRequest& gui, JobRequest request, const JobOptions& options = {});

}  // namespace kvx
