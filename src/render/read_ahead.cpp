// The read-ahead: a table of readers' places (streams), a queue of frames
// to render and the workers that render them, all under one lock. A
// stream is a place in a recording where frames are opened in order; the
// reader that opens the next frame of a stream carries it on (its own
// stream first, so two players of one clip keep theirs), and a reader that
// opens a frame anywhere else starts its stream afresh there, dropping the
// jobs queued for the old place and queueing the frames around the new one
// (a player that jumps shows those next, whichever way it then steps).
#include "render/read_ahead.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "container/frame_index.h"
#include "render/frame_cache.h"
#include "render/frame_pipeline.h"
#include "settings/krxfs_config.h"
#include "settings/usable_cores.h"
#include "vpath/strings.h"

namespace {

constexpr size_t MAX_STREAMS = 32;
constexpr uint32_t MAX_FRAME_NAME = 999999;  // frame names carry six digits

// A frame file's path around its six-digit number.
struct frame_place {
    std::string prefix, suffix;
    uint32_t frame = 0;
    bool same_place(const frame_place& o) const { return prefix == o.prefix && suffix == o.suffix; }
    std::string path_of(uint32_t n) const {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%06u", n);
        return prefix + digits + suffix;
    }
};

bool parse_frame_path(const std::string& path, frame_place* out) {
    if (!ends_with_nocase(path, ".dng")) return false;
    const size_t dot = path.size() - 4;
    if (dot < 7) return false;
    uint32_t n = 0;
    for (size_t i = dot - 6; i < dot; i++) {
        if (path[i] < '0' || path[i] > '9') return false;
        n = n * 10 + uint32_t(path[i] - '0');
    }
    out->prefix = path.substr(0, dot - 6);
    out->suffix = path.substr(dot);
    out->frame = n;
    return true;
}

struct stream {
    uint64_t id = 0;
    uint64_t reader = 0;
    frame_place place;  // its frame is the one opened last
    std::string recording;
    bool in_order = false;      // its last open followed the one before
    uint32_t queued_until = 0;  // the highest frame queued for it so far
    uint32_t frames = 0;        // frames of the recording, 0 until counted
    uint64_t used = 0;
};

struct job {
    uint64_t stream;
    uint32_t frame;
    std::string path;
    std::string recording;
    std::string after;  // the frame jumped to, rendered before this one
};

// Wakes a sleeping worker: one post per queued job (a cancelled job's post
// wakes a worker for nothing) and one per worker to stop. Posting never
// waits, unlike signalling a condition variable, whose signaller can be made
// to wait until the waiters it woke before have run: the opens that queue
// jobs answer the reader.
struct wake_count {
    sem_t count;
    wake_count() { sem_init(&count, 0, 0); }
    ~wake_count() { sem_destroy(&count); }
    void post() { sem_post(&count); }
    void wait() {
        while (sem_wait(&count) != 0 && errno == EINTR) {
        }
    }
    void drain() {
        while (sem_trywait(&count) == 0) {
        }
    }
};
wake_count wake;

std::mutex lock;
std::condition_variable idle;
std::deque<job> queue;
std::vector<stream> streams;
std::vector<std::thread> workers;
unsigned depth = 0;
unsigned busy = 0;
bool stopping = false;
uint64_t next_stream = 1, tick = 0;
uint64_t rendered = 0, cancelled = 0;
std::atomic<unsigned> depth_in_effect{0};
std::atomic<uint64_t> seen_settings{0};
// Serialises the counting of a recording's frames, so the workers that
// start on a new stream together load its index once.
std::mutex count_lock;

stream* stream_by_id(uint64_t id) {
    for (stream& s : streams)
        if (s.id == id) return &s;
    return nullptr;
}

void cancel_jobs(uint64_t stream_id) {
    const size_t before = queue.size();
    queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const job& j) { return j.stream == stream_id; }),
                queue.end());
    cancelled += before - queue.size();
}

// The stream that frame `at` continues: the reader's own, else anyone's.
stream* continued_stream(const frame_place& at, uint64_t reader) {
    stream* found = nullptr;
    for (stream& s : streams)
        if (s.place.same_place(at) && s.place.frame + 1 == at.frame && (!found || s.reader == reader)) found = &s;
    return found;
}

stream* own_stream(uint64_t reader) {
    for (stream& s : streams)
        if (s.reader == reader) return &s;
    return nullptr;
}

// A fresh stream for the reader, in place of its own or of the least
// recently used one when the table is full.
stream& restart_stream(uint64_t reader) {
    stream* s = own_stream(reader);
    if (!s && streams.size() >= MAX_STREAMS)
        s = &*std::min_element(streams.begin(), streams.end(),
                               [](const stream& a, const stream& b) { return a.used < b.used; });
    if (!s) {
        streams.emplace_back();
        s = &streams.back();
    }
    cancel_jobs(s->id);
    *s = stream{};
    s->id = next_stream++;
    s->reader = reader;
    return *s;
}

void queue_frame(const stream& s, uint32_t n, const std::string& after = std::string()) {
    queue.push_back(job{s.id, n, s.place.path_of(n), s.recording, after});
}

// After a jump: the frames nearest the new place on either side, nearest
// first, as many as the depth. The frame jumped to is rendered first, as
// it would be without rendering ahead: what a recording's first render
// sets up for the others (the stripe gains) stays the same.
void queue_around(stream& s) {
    const uint32_t at = s.place.frame;
    const std::string target = s.place.path_of(at);
    uint32_t last_after = at;
    unsigned count = 0;
    for (uint32_t k = 1; k <= depth && count < depth; k++) {
        const uint32_t after = at + k;
        if (after <= MAX_FRAME_NAME && (!s.frames || after < s.frames)) {
            queue_frame(s, after, target);
            last_after = after;
            count++;
        }
        if (k <= at && count < depth) {
            queue_frame(s, at - k, target);
            count++;
        }
    }
    s.queued_until = last_after;
}

void queue_window(stream& s) {
    const uint32_t first = std::max(s.place.frame, s.queued_until) + 1;
    const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(s.place.frame) + depth, MAX_FRAME_NAME));
    if (s.frames && first >= s.frames) return;
    for (uint32_t n = first; n <= last && (!s.frames || n < s.frames); n++)
        queue_frame(s, n);
    s.queued_until = std::max(s.queued_until, last);
}

// Frames rendered ahead under settings that changed since are dropped, and
// every stream queues its window again under the new ones.
void follow_settings() {
    const uint64_t now = settings_generation(settings_use::frames);
    if (seen_settings.exchange(now) == now) return;
    drop_rendered_ahead("");
    std::lock_guard<std::mutex> hold(lock);
    for (stream& s : streams) s.queued_until = s.place.frame;
}

uint32_t frames_of_stream(const job& j) {
    std::lock_guard<std::mutex> counting(count_lock);
    {
        std::lock_guard<std::mutex> hold(lock);
        const stream* s = stream_by_id(j.stream);
        if (!s) return 0;
        if (s->frames) return s->frames;
    }
    const uint32_t frames = count_video_frames(j.recording);
    std::lock_guard<std::mutex> hold(lock);
    if (stream* s = stream_by_id(j.stream)) s->frames = frames;
    return frames;
}

void render_job(const job& j) {
    if (j.frame >= frames_of_stream(j)) return;
    const uint64_t settings = settings_generation(settings_use::frames);
    if (!j.after.empty()) finish_image_buffer(j.after, process_frame);
    if (!render_ahead_image_buffer(j.path, process_frame, open_recording(j.recording))) return;
    // Rendered while the settings changed: it may hold the old ones.
    if (settings_generation(settings_use::frames) != settings) drop_rendered_ahead(j.path);
    std::lock_guard<std::mutex> hold(lock);
    rendered++;
}

// Renders ahead take their fair share of the processor but never preempt
// the thread that wakes them: that one is answering the reader's open.
void run_as_batch(std::thread& worker) {
    struct sched_param param {};
    param.sched_priority = 0;
    pthread_setschedparam(worker.native_handle(), SCHED_BATCH, &param);
}

void worker_loop() {
    for (;;) {
        wake.wait();
        std::unique_lock<std::mutex> hold(lock);
        if (stopping) return;
        if (queue.empty()) continue;  // its job was cancelled
        job j = std::move(queue.front());
        queue.pop_front();
        busy++;
        hold.unlock();
        render_job(j);
        hold.lock();
        busy--;
        if (queue.empty() && busy == 0) idle.notify_all();
    }
}

}  // namespace


void read_ahead_start(unsigned frames, unsigned threads) {
    if (frames == 0) return;
    if (threads == 0) threads = std::min(frames, usable_cores());
    seen_settings = settings_generation(settings_use::frames);
    set_image_buffer_extra_records(frames);
    std::lock_guard<std::mutex> hold(lock);
    depth = frames;
    stopping = false;
    rendered = cancelled = 0;
    for (unsigned i = 0; i < threads; i++) {
        try {
            workers.emplace_back(worker_loop);
            run_as_batch(workers.back());
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "read_ahead_start: thread %u of %u: %s\n", i + 1, threads, e.what());
            break;
        }
    }
    depth_in_effect = workers.empty() ? 0 : depth;
}

void read_ahead_stop() {
    std::vector<std::thread> joining;
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
        cancelled += queue.size();
        queue.clear();
        streams.clear();
        joining.swap(workers);
        depth_in_effect = 0;
    }
    for (size_t i = 0; i < joining.size(); i++) wake.post();
    for (std::thread& t : joining) t.join();
    wake.drain();  // the posts of cancelled jobs
    uint64_t frames;
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = false;
        depth = 0;
        frames = rendered;
    }
    set_image_buffer_extra_records(0);
    idle.notify_all();
    if (!joining.empty() && frames > 0) {
        std::printf("read_ahead: %llu frames rendered ahead\n", static_cast<unsigned long long>(frames));
        std::fflush(stdout);
    }
}

unsigned read_ahead_depth() { return depth_in_effect.load(); }

void read_ahead_note_open(const std::string& path, const std::string& recording, uint64_t reader,
                          bool render_ahead) {
    frame_place at;
    if (depth_in_effect.load() == 0 || !parse_frame_path(path, &at)) return;
    follow_settings();
    size_t added;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (workers.empty() || stopping) return;
        stream* s = continued_stream(at, reader);
        bool jumped = false;
        if (s) {
            s->place.frame = at.frame;
            s->in_order = true;
            s->reader = reader;
        } else {
            s = own_stream(reader);
            const bool opened_again = s && s->place.same_place(at) && s->place.frame == at.frame;
            if (!opened_again) {
                s = &restart_stream(reader);
                s->place = at;
                s->recording = recording;
                s->queued_until = at.frame;
                jumped = true;
            }
        }
        s->used = ++tick;
        if (!render_ahead) return;
        const size_t before = queue.size();
        if (s->in_order)
            queue_window(*s);
        else if (jumped)
            queue_around(*s);
        else
            return;
        added = queue.size() - before;
    }
    // One worker per new job: an open in order queues one frame.
    for (size_t i = 0; i < added; i++) wake.post();
}

read_ahead_counts read_ahead_state() {
    std::lock_guard<std::mutex> hold(lock);
    read_ahead_counts c;
    c.queued = queue.size();
    c.busy = busy;
    c.rendered = rendered;
    c.cancelled = cancelled;
    return c;
}

bool read_ahead_wait_idle(int timeout_ms) {
    std::unique_lock<std::mutex> hold(lock);
    return idle.wait_for(hold, std::chrono::milliseconds(timeout_ms), [] { return queue.empty() && busy == 0; });
}
