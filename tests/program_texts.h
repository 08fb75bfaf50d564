#pragma once

#include <string>

// Texts the program writes that more than one test file expects, byte for
// byte.
namespace harness {

// The configuration file written when none exists.
inline const std::string kDefaultConfigFile =
    "[events]\n"
    "  stop = true\n"
    "  idle = false\n"
    "  tool = false\n"
    "\n"
    "[notify]\n"
    "  protocol = \"osc777\"\n"
    "  title_template = \"{agent} — {context}\"\n"
    "  body_stop = \"等待输入\"\n"
    "  body_idle = \"空闲 60s+，等待输入\"\n"
    "  body_tool = \"工具执行完成\"\n";

// The default notification bodies.
inline const std::string kStopBody = "等待输入";
inline const std::string kIdleBody = "空闲 60s+，等待输入";
inline const std::string kToolBody = "工具执行完成";

// The title and body of the test notification.
inline const std::string kTestTitle = "harbor-bell";
inline const std::string kTestBody = "测试通知 — 如果你看到这条，说明配置正确";

// The flag listings of send and install, as help and flag errors print them.
inline const std::string kSendFlagListing =
    "Usage of send:\n"
    "  -body string\n"
    "    \tnotification body\n"
    "  -event string\n"
    "    \tevent type (default \"stop\")\n"
    "  -title string\n"
    "    \tnotification title\n";
inline const std::string kInstallFlagListing =
    "Usage of install:\n"
    "  -all\n"
    "    \tinstall all\n"
    "  -force\n"
    "    \toverwrite existing hooks\n";

// An OSC 777 notification as the terminal receives it.
inline std::string Osc777(const std::string& title, const std::string& body) {
  return "\x1b]777;notify;" + title + ";" + body + "\x07";
}

// The test notification as the terminal receives it.
inline const std::string kTestSequence = Osc777(kTestTitle, kTestBody);

// seq inside one tmux passthrough envelope.
inline std::string Passthrough(const std::string& seq) {
  return "\x1bPtmux;\x1b" + seq + "\x1b\\";
}

}  // namespace harness
