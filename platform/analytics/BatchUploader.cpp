/*
 * Moves events from the queue to an HTTP endpoint in passes that run on one worker thread.
 * WorkerLoop sleeps until the flush interval ends, a flush is asked for or Stop is called;
 * UploadPass then chooses a batch, sends it and acts on the answer, again and again until a step
 * ends the pass. Rows leave the queue only after that, so a failed upload leaves them for a later
 * pass. mutex_ guards the flags shared with the worker, lifecycle_ the thread itself. The endpoint
 * and envelope source change only while no worker runs, so the worker reads them without a lock.
 */
#include "platform/analytics/BatchUploader.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/Random.h"
#include "engine/Services.h"
#include "engine/StartThread.h"
#include "platform/analytics/BatchFormat.h"
#include "platform/analytics/Endpoint.h"

namespace platform::analytics {
namespace {

using Kind = Verdict::Kind;

// A status of 0 and an empty error add nothing, so the text may be the result's name alone or go
// on with ", status 503: " and the error.
std::string Describe(const engine::WebResponse& response) {
  std::string text = engine::WebResultName(response.result);
  if (response.status != 0) text += ", status " + std::to_string(response.status);
  if (!response.error.empty()) text += ": " + response.error;
  return text;
}

std::string Plural(std::size_t count, const char* what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

}  // namespace

std::int64_t ClientOptions::Now() const {
  if (nowMs) return nowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(engine::Wall().UtcNow().time_since_epoch()).count();
}

std::int64_t ClientOptions::SendingNow() const {
  if (nowMs) return nowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::uint64_t ClientOptions::Seed() const {
  // Tests for presence, not value: a seed of 0 is used as given.
  if (seed) return *seed;
  return engine::SystemSeed();
}

// Keeps references to queue and log, so both must outlive the uploader. backoff_ reads options_,
// which must therefore stay declared ahead of it.
BatchUploader::BatchUploader(EventQueue& queue, const ClientLog& log, UploadOptions options, std::uint64_t seed)
    : queue_(queue),
      log_(log),
      failedUploads_(log.Line("upload failed"), engine::LogType::Warning),
      refusedKey_(log.Line("the endpoint refused the api key"), engine::LogType::Error),
      refusedBatches_(log.Line("the endpoint refused batches"), engine::LogType::Warning),
      options_(std::move(options)),
      backoff_(options_.backoffBase, options_.backoffMax, seed) {
  // Makes the log's state older than this uploader, so a client's shared
  // instance can still write its last upload to the log at exit.
  engine::Log::Init();
  if (!options_.post) options_.post = [](const engine::WebRequest& request) { return engine::SendBlocking(request); };
  // With 0, Front would return no rows and a pass would end with the events still queued.
  options_.maxBatchEvents = std::max<std::size_t>(options_.maxBatchEvents, 1);
  options_.flushAfterEvents = std::max<std::size_t>(options_.flushAfterEvents, 1);
  options_.requestTimeoutSeconds = std::max(options_.requestTimeoutSeconds, 1);
}

BatchUploader::~BatchUploader() { Stop(); }

bool BatchUploader::Start(const std::string& endpoint, const std::string& what, EnvelopeSource source) {
  Stop();
  const bool usable = !endpoint.empty() && IsUsableEndpoint(endpoint);
  if (endpoint.empty()) {
    log_.Info("no " + what + "; events stay in the local queue");
  } else if (!usable) {
    log_.Error("the " + what + " is not an http or https URL; events stay in the local queue");
  }
  // Locked only after Stop has returned, because Stop locks the same mutex and it is not
  // recursive.
  std::lock_guard lifecycle(lifecycle_);
  source_ = std::move(source);
  endpoint_ = usable ? endpoint : std::string();
  uploading_ = usable;
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
    flushRequested_ = false;
  }
  // Without an endpoint the worker only folds the queue's log back, so it
  // starts when the first checkpoint is due: most runs never need one.
  queue_.UseBackgroundCheckpoints();
  checkpointsOnly_ = !usable;
  if (!usable) return false;
  engine::Result<std::thread> worker = engine::StartThread([this] { WorkerLoop(); });
  if (!worker) {
    log_.Error("cannot upload: " + worker.Error() + "; events stay in the local queue");
    endpoint_.clear();
    uploading_ = false;
    return false;
  }
  worker_ = std::move(worker).Value();
  return true;
}

void BatchUploader::StartCheckpointWorker() {
  std::lock_guard lifecycle(lifecycle_);
  // Checked under the lock: of several queuing threads that arrive together one starts the worker,
  // and once Stop has cleared the flag none does.
  if (!checkpointsOnly_ || worker_.joinable()) return;
  engine::Result<std::thread> worker = engine::StartThread([this] { WorkerLoop(); });
  if (!worker) {
    // Asked once: the calling thread folds the log back once it grows large.
    checkpointsOnly_ = false;
    log_.Warning("the queue's log is folded back by the game's thread: " + worker.Error());
    return;
  }
  worker_ = std::move(worker).Value();
}

// Wakes the worker for its last pass and cancels the request if that overruns the deadline.
// lifecycle_ stays locked through the join, so no checkpoint worker can start halfway.
void BatchUploader::Stop() {
  std::lock_guard lifecycle(lifecycle_);
  checkpointsOnly_ = false;
  uploading_ = false;
  if (!worker_.joinable()) return;
  const auto deadline = std::chrono::steady_clock::now() + options_.shutdownTimeout;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    stopDeadline_ = deadline;
    wake_.notify_all();
    // A request in flight, of the last pass or the one before, ends at the
    // deadline rather than at its own time-out.
    if (!wake_.wait_until(lock, deadline, [this] { return workerDone_; })) cancel_ = true;
  }
  // Joined with mutex_ released, since the worker needs it to set workerDone_ and leave its loop.
  worker_.join();
  std::lock_guard lock(mutex_);
  stopping_ = false;
  workerDone_ = false;
  cancel_ = false;
}

void BatchUploader::Flush() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, or the change could fall between the worker's check and its sleep, and
    // the wake-up would be lost.
    flushRequested_ = true;
  }
  wake_.notify_all();
}

void BatchUploader::Queued() {
  // fetch_add returns the count before this event. With a limit of 30, the first 29 calls return
  // here and the 30th, which reads 29, goes on. The count is only a trigger, so relaxed order is
  // enough.
  if (sinceFlush_.fetch_add(1, std::memory_order_relaxed) + 1 < options_.flushAfterEvents) return;
  sinceFlush_.store(0, std::memory_order_relaxed);
  // A worker that does not upload is woken only for the queue's log.
  if (!uploading_.load(std::memory_order_relaxed)) {
    if (!queue_.CheckpointDue()) return;
    StartCheckpointWorker();
  }
  Flush();
}

std::chrono::milliseconds BatchUploader::WaitAsked(std::chrono::seconds asked) {
  // A server may ask for less than the client's own wait, never for less
  // than its floor: a Retry-After of 0 is no licence to send at once.
  const std::chrono::milliseconds wait = std::max<std::chrono::milliseconds>(asked, options_.backoffBase);
  // Remembered beyond this wait: Stop may cut the wait short, and the last pass checks the time
  // before it sends.
  notBefore_ = std::chrono::steady_clock::now() + wait;
  return wait;
}

bool BatchUploader::WaitUnlessStopping(std::chrono::milliseconds delay) {
  queue_.CheckpointIfDue();
  std::unique_lock lock(mutex_);
  // The predicate looks at stopping_ alone, so a Flush does not shorten the wait; its request
  // stays set and brings another pass later. wait_for answers true when stopping, hence the
  // negation.
  return !wake_.wait_for(lock, delay, [this] { return stopping_; });
}

void BatchUploader::WorkerLoop() {
  auto next = std::chrono::steady_clock::now() + options_.flushInterval;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait_until(lock, next, [this] { return flushRequested_ || stopping_; });
    if (stopping_) break;
    // Cleared before the pass, so a Flush that comes during it brings another pass straight after.
    flushRequested_ = false;
    lock.unlock();
    UploadPass(false);
    queue_.CheckpointIfDue();
    lock.lock();
    next = std::chrono::steady_clock::now() + options_.flushInterval;
  }
  lock.unlock();
  UploadPass(true);
  for (engine::RepeatedFailure* failure : {&failedUploads_, &refusedKey_, &refusedBatches_}) failure->End();
  lock.lock();
  workerDone_ = true;
  wake_.notify_all();
}

void BatchUploader::UploadPass(bool last) {
  if (endpoint_.empty()) return;
  using Clock = std::chrono::steady_clock;
  Pass pass{last, {}, options_.maxBatchEvents};
  {
    std::lock_guard lock(mutex_);
    pass.deadline = stopDeadline_;
  }
  sinceFlush_.store(0, std::memory_order_relaxed);
  // Events that may not be sent (an opt-out, no api key) are not kept for
  // want of time.
  const auto sendable = [this] { return queue_.Size() > 0 && source_().has_value(); };
  while (true) {
    if (last && Clock::now() >= pass.deadline) {
      if (sendable()) KeptQueued("ran out of time");
      return;
    }
    if (last && Clock::now() < notBefore_) {
      if (sendable()) KeptQueued("was not made: the endpoint asked to wait");
      return;
    }
    {
      std::lock_guard lock(mutex_);
      // An ordinary pass gives way before its next batch and leaves the rest to the last pass,
      // which has the deadline.
      if (stopping_ && !last) return;
    }
    const std::optional<Batch> batch = ChooseBatch(pass.maxEvents);
    if (!batch) return;
    // Only rows that can never be sent, now gone from the front.
    if (batch->ids.empty()) continue;
    // The answer needs the batch's ids, not its body.
    if (!ActOnAnswer(Send(std::move(batch->body), pass), *batch, pass)) return;
  }
}

std::optional<BatchUploader::Batch> BatchUploader::ChooseBatch(std::size_t maxEvents) {
  const std::optional<Envelope> envelope = source_();
  if (!envelope) return std::nullopt;
  const std::vector<EventQueue::Row> rows = queue_.Front(maxEvents);
  if (rows.empty()) return std::nullopt;

  BatchBody body(envelope->head);
  Batch batch;
  std::vector<EventQueue::RowId> unusable;
  for (const EventQueue::Row& row : rows) {
    const std::string event = envelope->eventText(row.body);
    // Too large is judged against an empty batch. An oversized event met after others is left by
    // the break below, comes first in the next batch and is dropped then.
    if (event.empty() || (batch.ids.empty() && body.SizeWith(event) >= options_.maxBatchBytes)) {
      // Damaged, or too large for any batch: it can never be sent.
      unusable.push_back(row.id);
      continue;
    }
    // The body must stay under the limit: with 1000000, a size of 999999 passes and 1000000 does
    // not. Ending here rather than skipping the event keeps the queue's order.
    if (body.SizeWith(event) >= options_.maxBatchBytes) break;
    body.Add(event);
    batch.ids.push_back(row.id);
  }
  if (!unusable.empty()) {
    // Left in the queue, these rows would come back from the next Front, and a pass that finds
    // nothing else would go round without end.
    queue_.Remove(unusable);
    log_.Warning("dropped " + Plural(unusable.size(), "stored event") + " that cannot be sent");
  }
  if (!batch.ids.empty()) batch.body = body.Finish();
  return batch;
}

engine::WebResponse BatchUploader::Send(std::string body, const Pass& pass) {
  engine::WebRequest request;
  request.method = engine::WebRequest::Method::PostBody;
  request.url = endpoint_;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "*/*"}};
  request.body = std::move(body);
  request.timeoutSeconds = options_.requestTimeoutSeconds;
  request.maxAnswerBytes = options_.maxAnswerBytes;
  if (pass.last) request.deadline = pass.deadline;
  request.cancel = &cancel_;
  return options_.post(request);
}

bool BatchUploader::KeptQueued(const std::string& why) {
  const std::size_t left = queue_.Size();
  log_.Warning("the last upload before exit " + why + "; " + Plural(left, "event") +
               (left == 1 ? " stays queued" : " stay queued"));
  return false;
}

// True lets UploadPass choose another batch, false ends the pass. Rows not removed here are still
// at the front of the queue, which is how a narrower batch or a retry picks them up again.
bool BatchUploader::ActOnAnswer(const engine::WebResponse& response, const Batch& batch, Pass& pass) {
  const std::vector<EventQueue::RowId>& ids = batch.ids;
  const Verdict verdict = ClassifyAnswer(response, ids.size());
  switch (verdict.kind) {
    case Kind::Sent:
      queue_.Remove(ids);
      sent_ += ids.size();
      failedUploads_.Recovered();
      refusedKey_.Recovered();
      // refusedSome marks a batch that follows a partly refused one, so its success is not yet a
      // recovery. The exchange clears the mark, and the next batch that is taken without a refusal
      // counts as one.
      if (!std::exchange(pass.refusedSome, false)) refusedBatches_.Recovered();
      backoff_.Reset();
      log_.Info("sent " + Plural(ids.size(), "event"));
      return true;
    case Kind::TooLarge:
      if (ids.size() > 1) {
        // Halves what was sent, not maxEvents, since the byte limit may have made the batch
        // smaller. 100 events become 50, then 25, 12, 6, 3 and 1. The lower bound lasts for this
        // pass only.
        pass.maxEvents = std::max<std::size_t>(ids.size() / 2, 1);
        log_.Info("the endpoint found a batch of " + Plural(ids.size(), "event") + " too large; sending " +
                  std::to_string(pass.maxEvents) + " at a time");
        return true;
      }
      // Events are kept below the batch limit when they are logged, so an
      // endpoint that finds one alone too large is failing: back off.
      [[fallthrough]];
    case Kind::KeyRefused:
    case Kind::Retry: {
      if (pass.last) {
        return KeptQueued(verdict.kind == Kind::KeyRefused ? "was refused: the endpoint does not take the api key"
                                                           : "failed (" + Describe(response) + ")");
      }
      // Cut off by the shutdown time-out: the last pass says what stays.
      if (cancel_.load()) return false;
      std::chrono::milliseconds delay = backoff_.Next();
      // Only a wait the server asks for sets notBefore_. When Stop cuts short a plain back-off,
      // the last pass still makes its attempt.
      if (verdict.retryAfter) delay = WaitAsked(*verdict.retryAfter);
      const std::string retry = "retrying in " + std::to_string(delay.count()) + " ms";
      if (verdict.kind == Kind::KeyRefused) {
        refusedKey_.Fail([&] { return log_.Line("the endpoint refused the api key; events stay queued, " + retry); });
      } else {
        failedUploads_.Fail([&] {
          return log_.Line("upload failed (" + Describe(response) + "); events stay queued, " + retry);
        });
      }
      return WaitUnlessStopping(delay);
    }
    case Kind::DropListed: {
      std::vector<EventQueue::RowId> invalid;
      // Positions count from 0 in the order sent, which is the order of ids: position 2 is the
      // third event.
      for (const std::size_t position : verdict.invalid) invalid.push_back(ids[position]);
      queue_.Remove(invalid);
      refusedBatches_.Fail([&] {
        return log_.Line("the endpoint refused " + Plural(invalid.size(), "event") + " of " +
                         std::to_string(ids.size()) + " as invalid; dropped them, sending the rest");
      });
      refused_ += invalid.size();
      pass.refusedSome = true;
      return true;
    }
    case Kind::DropBatch:
      // If kept, the same rows would form the next batch and could be refused again and again.
      queue_.Remove(ids);
      refusedBatches_.Fail([&] {
        return log_.Line("the endpoint refused a batch of " + Plural(ids.size(), "event") +
                         " (status 400) without naming invalid events; dropped the batch");
      });
      refused_ += ids.size();
      return true;
    case Kind::Throttled: {
      if (pass.last) return KeptQueued("was throttled");
      const std::chrono::milliseconds wait =
          verdict.retryAfter ? WaitAsked(*verdict.retryAfter) : options_.throttleWait;
      log_.Info("the endpoint asks to slow down; waiting " + std::to_string(wait.count()) + " ms");
      return WaitUnlessStopping(wait);
    }
  }
  return true;
}

}  // namespace platform::analytics
