// A far-end client in a process of its own. Exit code: 0 answered, 2 opened
// but not answered, 3 the pipe could not be opened.
#include "far_end_test_client.h"

int main() {
  FarEndTestClient client;
  if (!client.Open(5000)) return 3;
  std::vector<float> block(480, 0.25f);
  std::vector<float> answer;
  if (!client.SendHeader(48000)) return 2;
  return client.Exchange(block, &answer, 2000) > 0 ? 0 : 2;
}
