// Every wait and pause of the tablet protocol, in milliseconds. The defaults
// are what the pads need; tests shrink them.
#ifndef QZ_SIGNING_TABLET_TABLET_TIMINGS_H_
#define QZ_SIGNING_TABLET_TABLET_TIMINGS_H_

namespace qz::tablet {

struct TabletTimings {
  int ack_wait_ms = 4000;             // for the acknowledgement of a command
  int refused_resend_wait_ms = 3000;  // after the display pad refused and the command went again
  int model3_ack_wait_ms = 1000;      // per try of model 3's enter sign mode
  int after_find_ms = 200;            // once the reader thread runs
  int before_sign_mode_ms = 300;
  int after_sign_mode_ms = 200;
  int before_close_ms = 50;
  int after_leave_ms = 100;
  int pad_write_wait_ms = 3000;  // for the tablet to take a command report
  int pad_after_command_ms = 10;
  int pad_text_wait_ms = 3000;  // for the display pad to take a text report
  // The texts written after a command (a session's, or a clear's) share this
  // much time; the texts still due after it are skipped.
  int pad_text_batch_ms = 3000;
  // Once the tablet did not take a write in time, or did not answer a
  // command, the waits of its later commands, until it takes a write or
  // answers again (texts and key echoes are skipped while it takes no data).
  int pad_stalled_write_wait_ms = 200;
  int stalled_ack_wait_ms = 300;
  int empty_ring_pause_ms = 10;  // keeps the pen reader's loop from spinning
  // The same while no tablet is open (a pad pulled out mid-session): longer,
  // since nothing can arrive until the pad is opened again.
  int no_device_pause_ms = 100;
};

// How many times model 3's open sends enter sign mode without an answer.
inline constexpr int kModel3EnterTries = 3;

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_TABLET_TIMINGS_H_
