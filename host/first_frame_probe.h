#pragma once

#include <QString>

namespace vesk::host {

// Start-up measurement, off unless asked for through the environment (bench/startup uses it):
//   VESK_REPORT_FIRST_FRAME=1       print "veskvpn_app: first frame after N ms, peak RSS M KiB" to standard
//                                   error when the window has painted its first frame;
//   VESK_EXIT_AFTER_FIRST_FRAME=1   then end the program normally (exit code 0); implies the report.
class FirstFrameProbe {
 public:
  static constexpr const char* kReportVariable = "VESK_REPORT_FIRST_FRAME";
  static constexpr const char* kExitVariable = "VESK_EXIT_AFTER_FIRST_FRAME";

  // Call first thing in main: the reported time counts from here.
  static void start();
  // The line above when asked for, then asks the event loop to quit when that was asked for.
  static void firstFramePainted(const QString& program);
};

}  // namespace vesk::host
