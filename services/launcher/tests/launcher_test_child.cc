// Waits until a signal ends it: a harmless program for the starter test.
#include <unistd.h>

int main() {
  for (;;) pause();
}
