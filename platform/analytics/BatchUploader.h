#pragma once
// The upload side of an analytics client: one worker thread that sends an
// event queue in batches to an HTTP endpoint, with retry and back-off, so a
// frame never waits for the network. What a batch looks like is the client's:
// it hands the uploader an envelope for each batch. The worker also folds the
// queue's write-ahead log back into its database, with or without an
// endpoint, so checkpoints are not the queuing thread's work; without an
// endpoint it starts only once the first checkpoint is due.
//
// Thread-safe: Queued and Flush come from any thread; Start and Stop from the
// client's owner.
//
// Index: settings (UploadOptions, ClientOptions); what was sent
// (UploadCounts); the uploader (BatchUploader): its envelope, starting and
// stopping the worker, flushes, and a pass's steps (choosing a batch, sending
// it, acting on the answer).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/WebRequest.h"
#include "platform/analytics/Backoff.h"
#include "engine/RepeatedFailure.h"
#include "platform/analytics/ClientLog.h"
#include "platform/analytics/EventQueue.h"

namespace platform::analytics {

struct UploadOptions {
  // Sends one request and waits for its answer; engine::SendBlocking when empty.
  std::function<engine::WebResponse(const engine::WebRequest&)> post;

  std::chrono::milliseconds backoffBase{1000};
  std::chrono::milliseconds backoffMax{std::chrono::minutes(5)};
  std::chrono::milliseconds throttleWait{std::chrono::seconds(30)};
  std::chrono::milliseconds flushInterval{std::chrono::seconds(30)};
  // How long Stop spends on its last upload.
  std::chrono::milliseconds shutdownTimeout{std::chrono::seconds(2)};
  int requestTimeoutSeconds = 10;
  // The largest answer to a batch taken; a larger one is a failed upload.
  std::size_t maxAnswerBytes = 16 * 1024;

  std::size_t flushAfterEvents = 30;
  std::size_t maxBatchEvents = 100;
  // A batch body stays below this many bytes.
  std::size_t maxBatchBytes = 1000000;
};

// What every analytics client takes: the upload settings, its clock, the
// seed of its ids and the bound of its queue.
struct ClientOptions : UploadOptions {
  // Wall-clock milliseconds since the epoch for both clocks below; when empty
  // events take the engine's wall clock (simulated in runs on the virtual
  // clock, like the game's timers) and sending the system clock.
  std::function<std::int64_t()> nowMs;
  // Seed of the ids and the jitter; drawn from the system when empty.
  std::optional<std::uint64_t> seed;
  std::size_t maxQueuedEvents = 10000;

  // The time of an event or a session: on the thread that runs the frames.
  std::int64_t Now() const;
  // The moment of sending, on any thread.
  std::int64_t SendingNow() const;
  std::uint64_t Seed() const;
};

// What the uploader did since it was made: events the endpoint took, and
// events it refused (dropped, never to be sent).
struct UploadCounts {
  std::size_t sent = 0;
  std::size_t refused = 0;
};

class BatchUploader {
 public:
  // What the next batch is sent as.
  struct Envelope {
    // The JSON body up to and including the '[' of its event list; the
    // uploader closes it with "]}".
    std::string head;
    // The text of a stored event as it is sent; empty for one that can never be.
    std::function<std::string(const std::string& stored)> eventText;
  };
  // Asked before every batch; none while nothing may be sent (no key yet,
  // opted out).
  using EnvelopeSource = std::function<std::optional<Envelope>()>;

  BatchUploader(EventQueue& queue, const ClientLog& log, UploadOptions options, std::uint64_t seed);
  // Stops (see Stop).
  ~BatchUploader();
  BatchUploader(const BatchUploader&) = delete;
  BatchUploader& operator=(const BatchUploader&) = delete;

  // Starts the worker uploading to endpoint, an http or https URL: every
  // flush interval, after flushAfterEvents queued events and when asked.
  // Without a usable endpoint it logs why (naming the setting `what`) and
  // the events stay queued. Either way the worker folds the queue's log
  // back, so no checkpoint runs on the thread that queues. Answers whether
  // it uploads.
  bool Start(const std::string& endpoint, const std::string& what, EnvelopeSource source);
  // One last upload of what is queued, then the worker ends; the shutdown
  // time-out bounds it all, a request already in flight included (it is
  // cancelled at the deadline). Nothing when not started.
  void Stop();
  // Whether it was started with a usable endpoint and not stopped since: a
  // Stop then waits for a last upload.
  bool Uploads() const { return uploading_.load(std::memory_order_relaxed); }
  // Asks the worker to upload now rather than at the next interval.
  void Flush();
  // Counts one more queued event; enough of them ask for an upload.
  void Queued();
  UploadCounts Counts() const { return {sent_.load(), refused_.load()}; }

 private:
  void WorkerLoop();
  // Without an endpoint: the worker, started once a checkpoint is due.
  void StartCheckpointWorker();
  // A batch taken from the front of the queue: its body and its rows.
  struct Batch {
    std::string body;
    std::vector<EventQueue::RowId> ids;
  };
  // One upload pass: whether it is the last and when that one ends, the
  // most events a batch may hold, and whether the endpoint refused some
  // events of the batch now being sent.
  struct Pass {
    bool last = false;
    std::chrono::steady_clock::time_point deadline;
    std::size_t maxEvents = 0;
    bool refusedSome = false;
  };

  // Uploads batches until the queue is empty or an upload fails. The last
  // pass makes no waits and ends at the shutdown time-out.
  void UploadPass(bool last);
  // The next batch: rows from the front of the queue, at most maxEvents and
  // below the byte limit. Rows that can never be sent are dropped from the
  // queue, which may leave the batch empty. None when nothing may be sent
  // or the queue is empty.
  std::optional<Batch> ChooseBatch(std::size_t maxEvents);
  // Posts a batch's body and waits for the answer.
  engine::WebResponse Send(std::string body, const Pass& pass);
  // Acts on the endpoint's answer to batch: removes what was stored or
  // refused, narrows the batch, backs off or waits. False when the pass ends.
  bool ActOnAnswer(const engine::WebResponse& response, const Batch& batch, Pass& pass);
  // Says why the last pass ends with events left in the queue; false.
  bool KeptQueued(const std::string& why);
  // The wait an answer's Retry-After asks for, at least the back-off's
  // base; nothing is sent before it ends, the last pass included.
  std::chrono::milliseconds WaitAsked(std::chrono::seconds wait);
  // Waits unless the worker is told to stop; false when it is.
  bool WaitUnlessStopping(std::chrono::milliseconds delay);

  EventQueue& queue_;
  const ClientLog& log_;
  // Failing uploads, a refused key and refused batches: one line when they
  // start, one with the count when an upload works again or the worker ends.
  engine::RepeatedFailure failedUploads_;
  engine::RepeatedFailure refusedKey_;
  engine::RepeatedFailure refusedBatches_;
  UploadOptions options_;
  EnvelopeSource source_;
  std::string endpoint_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool flushRequested_ = false;
  bool stopping_ = false;
  // Set by Stop: when the last pass ends; the worker says when it is done.
  std::chrono::steady_clock::time_point stopDeadline_;
  bool workerDone_ = false;
  // Ends the request in flight once the deadline has passed.
  std::atomic<bool> cancel_{false};
  std::atomic<std::size_t> sinceFlush_{0};
  // Whether the worker uploads; without an endpoint it only checkpoints.
  std::atomic<bool> uploading_{false};
  std::atomic<std::size_t> sent_{0};
  std::atomic<std::size_t> refused_{0};
  // Used by the worker only.
  Backoff backoff_;
  std::chrono::steady_clock::time_point notBefore_;

  std::mutex lifecycle_;
  // Started without an endpoint and not stopped since (under lifecycle_).
  bool checkpointsOnly_ = false;
  std::thread worker_;
};

}  // namespace platform::analytics
