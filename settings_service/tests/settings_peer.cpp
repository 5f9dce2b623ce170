// Another process of the settings system, driven by a test through its input:
//   settings_peer watch   reports every change that its two settings objects
//                         receive: "capture <code> <value>", "render <code> <value>"
//   settings_peer client  writes through the service on command:
//                         "stillvox <v>" and "mark <m>..." (capture records
//                         carrying m as beam direction); "quit" ends both.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture_settings.h"
#include "render_settings.h"

namespace {

void Say(const char* format, int a, int b) {
  printf(format, a, b);
  fflush(stdout);
}

void VX_STDCALL OnCapture(int code, int value, void*) { Say("capture %d %d\n", code, value); }
void VX_STDCALL OnRender(int code, int value, void*) { Say("render %d %d\n", code, value); }

bool NextCommand(char* line, int size) { return fgets(line, size, stdin) != nullptr && strncmp(line, "quit", 4) != 0; }

int Watch() {
  CVXCaptureSettings capture(false, FALSE);
  CVXRenderSettings render(false, FALSE);
  capture.RegisterCallback(OnCapture, nullptr);
  render.RegisterCallback(OnRender, nullptr);
  Say("ready\n", 0, 0);
  char line[256];
  while (NextCommand(line, sizeof line)) {
  }
  capture.StopCallbacks();
  render.StopCallbacks();
  return 0;
}

void Mark(CVXCaptureSettings* capture, char* markers) {
  for (char* word = strtok(markers, " \r\n"); word != nullptr; word = strtok(nullptr, " \r\n")) {
    CaptureSettingsRecord record = capture->m_record;
    record.beamDirection = atoi(word);
    int written = capture->WriteRecord(&record);
    Say(written ? "ok %d\n" : "fail %d\n", record.beamDirection, 0);
  }
  Say("done\n", 0, 0);
}

int Client() {
  CVXCaptureSettings capture(false, FALSE);
  Say("ready\n", 0, 0);
  char line[8192];
  while (NextCommand(line, sizeof line)) {
    if (strncmp(line, "stillvox ", 9) == 0) {
      Say("calling\n", 0, 0);
      Say("result %d\n", capture.SetStillvox(atoi(line + 9)), 0);
    } else if (strncmp(line, "mark ", 5) == 0) {
      Mark(&capture, line + 5);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "watch") == 0) return Watch();
  if (argc > 1 && strcmp(argv[1], "client") == 0) return Client();
  fprintf(stderr, "usage: settings_peer watch|client\n");
  return 2;
}
