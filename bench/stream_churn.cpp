// A client that replaces its recording streams over and over: every 10 ms it ends the oldest of
// its streams and opens a new one, about 100 new streams a second, as a misbehaving recorder or a
// sound tool that probes the input might. stream_churn STREAMS; runs until it is ended.
#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <deque>

namespace {

int streams = 4;
pa_context* context = nullptr;
std::deque<pa_stream*> open;

void openOne() {
    const pa_sample_spec spec = {PA_SAMPLE_S16LE, 16000, 1};
    pa_stream* stream = pa_stream_new(context, "churn", &spec, nullptr);
    pa_stream_connect_record(stream, nullptr, nullptr, PA_STREAM_NOFLAGS);
    open.push_back(stream);
}

void tick(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void*) {
    if (static_cast<int>(open.size()) >= streams) {
        pa_stream_disconnect(open.front());
        pa_stream_unref(open.front());
        open.pop_front();
    }
    openOne();
    struct timeval next;
    api->time_restart(event, pa_timeval_add(pa_gettimeofday(&next), 10000));
}

void contextState(pa_context* c, void* data) {
    if (pa_context_get_state(c) != PA_CONTEXT_READY) return;
    auto* api = static_cast<pa_mainloop_api*>(data);
    struct timeval now;
    api->time_new(api, pa_gettimeofday(&now), tick, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) streams = std::atoi(argv[1]);
    pa_mainloop* loop = pa_mainloop_new();
    pa_mainloop_api* api = pa_mainloop_get_api(loop);
    context = pa_context_new(api, "stream churn");
    pa_context_set_state_callback(context, contextState, api);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 1;
    int status = 0;
    pa_mainloop_run(loop, &status);
    return status;
}
