// printersim: plays USB printers on the usbfs stand-in's sockets under a
// device root, and a serial printer on a pseudo-terminal.
//
//   printersim run --root DIR --control SOCKET [DEVICE OPTIONS]...
//     --printer BUS:PORT[.HUBPORT]  a USB printer on bus BUS (1 = "001") at
//                        root-hub port index PORT, or behind a hub on that
//                        port at its port index HUBPORT (indexes from 0)
//       --vid N --pid N --manufacturer S --product S --serial S
//       --id TEXT        device ID text (without the length bytes)
//       --id-empty N     answer the first N device ID requests empty
//       --status BYTE    port status byte
//       --protocols L    printer protocols, one alternate setting each ("2")
//       --descriptors F  serve the raw descriptor bytes of file F instead
//       --capture FILE   where bulk-out data goes (default NAME.prn)
//       --pjl on         answer PJL requests in the print data
//       --dot4 MAKER     speak IEEE 1284.4 on a protocol-3 alternate setting (an
//                        "epson" printer also after its switch request)
//                        with the services of MAKER (hp, epson, velm, other)
//       --agent A:PORT   (after --dot4) the SNMP agent that answers the
//                        management channel's requests for the printer
//     --tty NAME         a serial printer: DIR/dev/NAME links to a pty
//       --capture FILE   what the device writes to it
//     --parport NAME     a parallel printer on the socket DIR/dev/NAME
//       --id TEXT --status BYTE --capture FILE --pjl on
//       --ecp-log FILE   ECP address bytes, one hex line each (NAME.ecp)
//       --ieee1284 off   a printer that does not negotiate
//       --dot4 MAKER     speak IEEE 1284.4 over ECP data on a channel address
//     --kdot4 FAMILY     a printer behind the kernel IEEE 1284.4 driver: its
//                        nodes under DIR/dev/dot4/FAMILY (printersim_kdot4.h)
//       --id TEXT --capture FILE (FAMILY.prn)
//       --snmp HOST:PORT the printer's agent is this real SNMP agent
//       --http HOST:PORT the printer's web server is this one
//     --slot NAME        an EPSON printer with the card in its slot: the slot
//                        driver's nodes under DIR/dev/epsb and DIR/dev/dot4/epsb
//       --id TEXT        identification and device ID ("D4" in it: D4 mode)
//       --state TEXT     the fields of its "@BDC ST" status text
//       --refuse on      refuse the card's protocol
//       --path-trap off  never signal the D4 print path
//       --capture FILE   print data (NAME.prn)   --log FILE  what the card did (NAME.log)
//   printersim ctl SOCKET COMMAND [ARGS]...  one control command, prints the answer
//
// Printers are named usb0, usb1, ... in order, the serial printer "tty",
// the parallel printer by its node name (parport0).
// Control commands (one line each; answer "ok ..." or "error ..."), the
// device name is optional and defaults to usb0:
//   status [DEV] BYTE      id [DEV] TEXT      id-empty [DEV] N
//   hold [DEV] on|off      release [DEV] N    eproto [DEV] [N]
//                          (hold: on a 1284.4 link only URBs with print data wait)
//   stall [DEV] [N]        (every URB fails with EPIPE until N clear halts, 1 by default)
//   in [DEV] TEXT (escapes \n \r \f \t \e \\ \xHH)     in-file [DEV] FILE
//   unplug [DEV]           plug [DEV]         info [DEV]      quit
//   pjl-status [DEV] CODE [TRUE|FALSE]   the PJL status the printer reports
//                          (told unasked once the device asked for it)
//   pjl [DEV] on|off       answer PJL requests, or leave them unanswered
//   panel [DEV] hold|print|cancel   the panel holds the jobs the printer
//                          finishes (their job ends untold), then prints or
//                          cancels them (status 10007, each end CANCELED)
//   dot4 [DEV] withhold|silent on|off    starve the print channel of credit,
//                          or answer nothing on the link
//   dot4 [DEV] inject exit|error|oversize|unopened|garbage|close|open-echo
//   dot4 [DEV] info
//   dot4 [DEV] trap alert|counter ROW STATE TEXT   a VELM printer's trap
//   dot4 [DEV] ask get|getnext OID    a VELM printer panel's request; the
//                          print server's answer shows in info (panel_answer)
// and for the parallel printer: fail parport0 EAGAIN|EBUSY|EIO [N],
// ieee1284 parport0 on|off, stop-at parport0 BYTES (takes no data past that
// count until set to 0; an empty socket, status 0x78, takes none either);
// for the serial printer: in tty TEXT, hangup tty (the line goes dead),
// info tty (with the line settings applied); for the slot printer (by its
// NAME): state NAME TEXT, busy NAME N, reply-size NAME N, cut-trailer NAME,
// silent NAME on|off, hold NAME on|off (print data is not taken), trap NAME
// dhcp-off|dhcp-on|status-page|raw HEX..., close NAME NODE (e.g.
// /dev/dot4/epsb/control), info NAME; for the kernel IEEE 1284.4
// printer: kdot4 info|drop-control|restore-control|hold on|hold off|unplug
// (every node and connection goes, as when the printer is unplugged)|plug.
// The control socket appears once every node exists.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <sstream>

#include "platform/unix_socket.h"
#include "sim/printersim.h"
#include "sim/printersim_socket.h"

using namespace printersim;

namespace {

constexpr int kPollMs = 200;
constexpr size_t kControlLineMax = 65536;
constexpr size_t kChunk = 65536;

volatile sig_atomic_t stopping;

struct ControlClient {
  int fd;
  std::string pending;
};

struct Program {
  Sim sim;
  std::string control_path;
  int control_fd = -1;
  std::vector<ControlClient> clients;
  bool quit = false;
};

bool parse_number(const char* text, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 0);
  if (errno || end == text || *end) return false;
  *out = v;
  return true;
}

bool parse_place(const char* text, PrinterConfig* c) {
  int bus, port, hub = -1;
  char tail;
  int n = sscanf(text, "%d:%d.%d%c", &bus, &port, &hub, &tail);
  if (n != 2 && n != 3) return false;
  if (bus < 1 || bus > 255 || port < 0 || port >= kHubPorts || hub >= kHubPorts) return false;
  if (n == 3 && hub < 0) return false;
  c->bus = bus;
  c->root_port = port;
  c->hub_port = n == 3 ? hub : -1;
  return true;
}

std::vector<int> parse_list(const char* text) {
  std::vector<int> out;
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ',')) {
    long v;
    if (!parse_number(item.c_str(), &v) || v < 1 || v > 3) return {};
    out.push_back(static_cast<int>(v));
  }
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'f': out += '\f'; break;
      case 't': out += '\t'; break;
      case 'e': out += '\x1b'; break;
      case 'x':
        if (i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            isxdigit(static_cast<unsigned char>(s[i + 2]))) {
          out += static_cast<char>(strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        }
        break;
      default: out += c; break;
    }
  }
  return out;
}

int usage() {
  fprintf(stderr,
          "usage: printersim run --root DIR --control SOCKET [--printer BUS:PORT[.HUBPORT] [options]]... [--tty NAME --capture FILE]\n"
          "       printersim ctl SOCKET COMMAND [ARGS]...\n");
  return 2;
}

// Options of one printer; false on an unknown or malformed one.
bool printer_option(const std::string& opt, const char* value, PrinterConfig* c, int* status,
                    int* id_empty, bool& answers_pjl) {
  long v = 0;
  bool number = parse_number(value, &v);
  if (opt == "--protocols") {
    c->protocols = parse_list(value);
    return !c->protocols.empty();
  }
  if (opt == "--vid" && number) c->vid = static_cast<uint16_t>(v);
  else if (opt == "--pid" && number) c->pid = static_cast<uint16_t>(v);
  else if (opt == "--manufacturer") c->manufacturer = value;
  else if (opt == "--product") c->product = value;
  else if (opt == "--serial") c->serial = value;
  else if (opt == "--id") c->device_id = value;
  else if (opt == "--id-empty" && number) *id_empty = static_cast<int>(v);
  else if (opt == "--status" && number) *status = static_cast<int>(v & 0xFF);
  else if (opt == "--descriptors") c->descriptors = value;
  else if (opt == "--capture") c->capture = value;
  else if (opt == "--pjl") answers_pjl = strcmp(value, "on") == 0;
  else return false;
  return true;
}

bool parse_run(int argc, char** argv, Program* prog) {
  Sim& sim = prog->sim;
  bool tty_last = false;  // device options go to the device named last
  bool parallel_last = false;
  bool kdot4_last = false;
  bool slot_last = false;
  for (int i = 2; i < argc; ++i) {
    std::string opt = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (opt == "--root") {
      sim.root = value;
    } else if (opt == "--control") {
      prog->control_path = value;
    } else if (opt == "--printer") {
      auto p = std::make_unique<Printer>();
      p->name = "usb" + std::to_string(sim.printers.size());
      if (!parse_place(value, &p->config)) return false;
      sim.printers.push_back(std::move(p));
      tty_last = parallel_last = slot_last = kdot4_last = false;
    } else if (opt == "--slot") {
      sim.slot = std::make_unique<SlotPrinter>();
      sim.slot->name = value;
      slot_last = true;
      tty_last = parallel_last = kdot4_last = false;
    } else if (opt == "--tty") {
      sim.serial = std::make_unique<Serial>();
      sim.serial->name = value;
      tty_last = true;
      parallel_last = slot_last = kdot4_last = false;
    } else if (opt == "--parport") {
      sim.parallel = std::make_unique<Parallel>();
      sim.parallel->name = value;
      parallel_last = true;
      tty_last = slot_last = kdot4_last = false;
    } else if (opt == "--kdot4") {
      sim.kdot4 = std::make_unique<KernelDot4>();
      sim.kdot4->family = value;
      kdot4_last = true;
      tty_last = parallel_last = slot_last = false;
    } else if (kdot4_last) {
      if (!kdot4_option(sim.kdot4.get(), opt, value)) return false;
    } else if (slot_last) {
      if (!slot_option(sim.slot.get(), opt, value)) return false;
    } else if (parallel_last) {
      if (!parallel_option(sim.parallel.get(), opt, value)) return false;
    } else if (tty_last && opt == "--capture") {
      sim.serial->capture = value;
    } else if (tty_last || sim.printers.empty()) {
      return false;
    } else if (opt == "--dot4") {
      sim.printers.back()->dot4 = std::make_unique<Dot4Peer>(value);
    } else if (opt == "--agent" && sim.printers.back()->dot4) {
      sim.printers.back()->dot4->agent = value;
    } else {
      Printer* p = sim.printers.back().get();
      int status = p->status, id_empty = p->id_empty;
      if (!printer_option(opt, value, &p->config, &status, &id_empty, p->answers_pjl)) return false;
      p->status = static_cast<uint8_t>(status);
      p->id_empty = id_empty;
    }
  }
  return !sim.root.empty() && !prog->control_path.empty();
}

bool start_serial(Sim& sim) {
  Serial* s = sim.serial.get();
  if (!s) return true;
  if (s->capture.empty()) s->capture = s->name + ".prn";
  s->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s->master < 0 || grantpt(s->master) < 0 || unlockpt(s->master) < 0) return false;
  const char* slave = ptsname(s->master);
  if (!slave) return false;
  s->slave = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s->slave < 0) return false;
  termios t;
  tcgetattr(s->slave, &t);
  cfmakeraw(&t);
  tcsetattr(s->slave, TCSANOW, &t);
  std::error_code error;
  std::filesystem::create_directories(sim.root + "/dev", error);
  std::string link = sim.root + "/dev/" + s->name;
  unlink(link.c_str());
  if (symlink(slave, link.c_str()) < 0) {
    perror(link.c_str());
    return false;
  }
  s->capture_fd = open(s->capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return s->capture_fd >= 0;
}

void stop_serial(Sim& sim) {
  if (!sim.serial) return;
  unlink((sim.root + "/dev/" + sim.serial->name).c_str());
}

Printer* printer_named(Sim& sim, const std::string& name) {
  for (auto& p : sim.printers) {
    if (p->name == name) return p.get();
  }
  return nullptr;
}

std::string info(Printer* p) {
  char line[256];
  snprintf(line, sizeof line,
           "ok devnum=%d plugged=%d bytes=%llu urbs=%llu held=%zu reads=%zu resets=%d strings=%d "
           "halts=%d queued=%zu panel_jobs=%zu",
           p->device ? p->device->devnum : 0, p->device ? 1 : 0,
           static_cast<unsigned long long>(p->bytes), static_cast<unsigned long long>(p->urbs),
           p->held.size(), p->reads.size(), p->resets, p->string_requests, p->halts,
           p->in_data.size(), p->pjl.held.size());
  return line;
}

// A VELM printer's trap or panel request, as bytes on the link.
std::string to_host(Dot4Peer& peer, const std::string& what, const std::string& kind, std::istringstream& words) {
  constexpr int kSnmpP2H = 8, kTrapP2H = 9;
  static int panel_id;
  if (what == "ask") {
    std::string oid;
    words >> oid;
    if (oid.empty() || (kind != "get" && kind != "getnext")) return "";
    return peer.send_to_host(kSnmpP2H, panel_request_pdu(kind == "getnext", ++panel_id & 0x7F, oid));
  }
  int row = 0;
  long state = 0;
  std::string text;
  if (!(words >> row >> state) || (kind != "alert" && kind != "counter")) return "";
  std::getline(words >> std::ws, text);
  return peer.send_to_host(kTrapP2H, velm_trap_pdu(kind == "alert", row, state, text));
}

// send: how bytes the printer injects reach the host.
std::string dot4_command(Dot4Peer* speaker, const std::string& rest,
                         const std::function<void(const std::string&)>& send) {
  if (!speaker) return "error the printer does not speak IEEE 1284.4";
  std::istringstream words(rest);
  std::string what, arg;
  words >> what >> arg;
  Dot4Peer& peer = *speaker;
  if (what == "withhold" || what == "silent") {
    (what == "withhold" ? peer.withhold : peer.silent) = arg == "on";
  } else if (what == "inject") {
    std::string bytes = peer.inject(arg);
    if (bytes.empty()) return "error unknown fault " + arg;
    send(bytes);
  } else if (what == "trap" || what == "ask") {
    std::string bytes = to_host(peer, what, arg, words);
    if (bytes.empty()) return "error no such channel open, or bad arguments";
    send(bytes);
  } else if (what != "info") {
    return "error bad dot4 command";
  }
  return "ok " + peer.info();
}

// The line settings the device applied, as the pseudo-terminal keeps them.
std::string line_settings(int fd) {
  termios t;
  if (fd < 0 || tcgetattr(fd, &t) < 0) return "";
  static const struct {
    speed_t speed;
    int rate;
  } kRates[] = {{B150, 150},     {B300, 300},     {B600, 600},     {B1200, 1200},     {B1800, 1800},
                {B2400, 2400},   {B4800, 4800},   {B9600, 9600},   {B19200, 19200},   {B38400, 38400},
                {B57600, 57600}, {B115200, 115200}};
  int rate = 0;
  for (const auto& r : kRates)
    if (r.speed == cfgetospeed(&t)) rate = r.rate;
  auto on = [](tcflag_t flags, tcflag_t bit) { return std::string((flags & bit) ? "1" : "0"); };
  return " speed=" + std::to_string(rate) + " ixon=" + on(t.c_iflag, IXON) + " ixoff=" + on(t.c_iflag, IXOFF) +
         " crtscts=" + on(t.c_cflag, CRTSCTS) + " parenb=" + on(t.c_cflag, PARENB);
}

std::string serial_command(Sim& sim, const std::string& cmd, const std::string& rest) {
  Serial* s = sim.serial.get();
  if (cmd == "info") return "ok bytes=" + std::to_string(s->bytes) + line_settings(s->slave);
  if (cmd == "hangup") {
    close(s->master);
    close(s->slave);
    s->master = s->slave = -1;
    return "ok";
  }
  if (cmd != "in") return "error not for the serial printer";
  std::string bytes = unescape(rest);
  return write(s->master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())
             ? "ok" : "error write failed";
}

// One control line: the answer line (without the line end).
std::string command(Program* prog, const std::string& line) {
  Sim& sim = prog->sim;
  std::istringstream in(line);
  std::string cmd, word;
  in >> cmd;
  if (cmd == "kdot4") {
    std::string rest;
    std::getline(in >> std::ws, rest);
    return sim.kdot4 ? sim.kdot4->control(rest) : "error no kernel IEEE 1284.4 printer";
  }
  if (cmd == "quit") {
    prog->quit = true;
    return "ok";
  }
  std::streampos after_cmd = in.tellg();
  in >> word;
  Printer* p = printer_named(sim, word);
  bool tty = sim.serial && word == "tty";
  bool lpt = sim.parallel && word == sim.parallel->name;
  bool slot = sim.slot && word == sim.slot->name;
  if (!p && !tty && !lpt && !slot) {
    in.clear();
    in.seekg(after_cmd);
    p = sim.printers.empty() ? nullptr : sim.printers.front().get();
  }
  std::string rest;
  std::getline(in >> std::ws, rest);
  if (tty) return serial_command(sim, cmd, rest);
  if (lpt && cmd == "dot4") return dot4_command(sim.parallel->dot4.get(), rest, [&](const std::string& b) {
    sim.parallel->reverse += b;
  });
  if (lpt) return sim.parallel->control(cmd, cmd == "in" ? unescape(rest) : rest);
  if (slot) return sim.slot->control(cmd, rest);
  if (!p) return "error no such printer";
  long v = 0;
  bool number = parse_number(rest.c_str(), &v);
  if (cmd == "status" && number) {
    p->status = static_cast<uint8_t>(v);
  } else if (cmd == "id") {
    p->config.device_id = rest;
  } else if (cmd == "id-empty" && number) {
    p->id_empty = static_cast<int>(v);
  } else if (cmd == "hold" && (rest == "on" || rest == "off")) {
    p->hold = rest == "on";
    if (!p->hold) sim.release_held(p, p->held.size());
  } else if (cmd == "release" && number && v >= 0) {
    sim.release_held(p, static_cast<size_t>(v));
  } else if (cmd == "eproto") {
    p->eproto = rest.empty() ? 1 : (number ? static_cast<int>(v) : 0);
  } else if (cmd == "stall") {
    p->stalls = rest.empty() ? 1 : (number && v > 0 ? static_cast<int>(v) : 0);
  } else if (cmd == "in") {
    sim.feed(p, unescape(rest));
  } else if (cmd == "in-file") {
    std::ifstream f(rest, std::ios::binary);
    if (!f) return "error cannot read " + rest;
    sim.feed(p, std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
  } else if (cmd == "pjl-status") {
    std::istringstream words(rest);
    std::string code, online;
    words >> code >> online;
    if (code.empty()) return "error pjl-status CODE [TRUE|FALSE]";
    std::string report = p->pjl.set_status(code, online != "FALSE");
    if (p->answers_pjl && !report.empty()) sim.feed(p, report);
  } else if (cmd == "pjl" && (rest == "on" || rest == "off")) {
    p->answers_pjl = rest == "on";
  } else if (cmd == "panel") {
    std::string reports;
    if (!p->pjl.panel(rest, &reports)) return "error panel hold|print|cancel (print and cancel: a held job)";
    if (p->answers_pjl && !reports.empty()) sim.feed(p, reports);
  } else if (cmd == "dot4") {
    return dot4_command(p->dot4.get(), rest, [&](const std::string& b) { sim.feed(p, b); });
  } else if (cmd == "unplug") {
    sim.unplug(p);
  } else if (cmd == "plug") {
    if (!sim.plug(p)) return "error cannot plug";
  } else if (cmd != "info") {
    return "error bad command";
  }
  return info(p);
}

void serve_control(Program* prog, ControlClient& c, bool* closed) {
  char buf[4096];
  ssize_t n = read(c.fd, buf, sizeof buf);
  if (n <= 0) {
    *closed = n == 0 || (errno != EAGAIN && errno != EINTR);
    return;
  }
  c.pending.append(buf, static_cast<size_t>(n));
  size_t eol;
  while ((eol = c.pending.find('\n')) != std::string::npos) {
    std::string answer = command(prog, c.pending.substr(0, eol)) + "\n";
    c.pending.erase(0, eol + 1);
    if (write(c.fd, answer.data(), answer.size()) < 0) break;
  }
  if (c.pending.size() > kControlLineMax) *closed = true;
}

void copy_serial(Serial* s) {
  char buf[kChunk];
  ssize_t n = read(s->master, buf, sizeof buf);
  if (n <= 0) return;
  s->bytes += static_cast<uint64_t>(n);
  if (write(s->capture_fd, buf, static_cast<size_t>(n)) < 0) perror("printersim: serial capture");
}

// What one poll entry stands for.
enum Kind { kControlListen, kControlClient, kNodeListen, kNodeConn, kSerial, kParListen, kParConn, kSlot, kKernelDot4 };
struct Watched {
  Kind kind;
  int fd;
};

void collect(Program* prog, std::vector<pollfd>* fds, std::vector<Watched>* what) {
  auto add = [&](Kind k, int fd, short events) {
    fds->push_back({fd, events, 0});
    what->push_back({k, fd});
  };
  add(kControlListen, prog->control_fd, POLLIN);
  for (auto& c : prog->clients) add(kControlClient, c.fd, POLLIN);
  for (auto& d : prog->sim.devices) {
    if (d->listen_fd >= 0) add(kNodeListen, d->listen_fd, POLLIN);
    for (auto& c : d->conns) add(kNodeConn, c->fd, static_cast<short>(POLLIN | (c->outbox.empty() ? 0 : POLLOUT)));
  }
  if (prog->sim.serial) add(kSerial, prog->sim.serial->master, POLLIN);
  if (Parallel* par = prog->sim.parallel.get()) {
    add(kParListen, par->listen_fd, POLLIN);
    for (int c : par->conns) add(kParConn, c, POLLIN);
  }
  if (prog->sim.slot) {
    std::vector<int> slot_fds;
    prog->sim.slot->fds(&slot_fds);
    for (int fd : slot_fds) add(kSlot, fd, POLLIN);
  }
  if (KernelDot4* k = prog->sim.kdot4.get()) {
    std::vector<pollfd> set;
    k->poll_set(&set);
    for (const pollfd& p : set) add(kKernelDot4, p.fd, p.events);
  }
}

// Entries are looked up again by descriptor: an earlier entry of the same
// round may have closed them.
void dispatch(Program* prog, const Watched& w, short revents) {
  Sim& sim = prog->sim;
  switch (w.kind) {
    case kControlListen: {
      int fd = accept4(prog->control_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) prog->clients.push_back({fd, {}});
      return;
    }
    case kControlClient:
      for (size_t i = 0; i < prog->clients.size(); ++i) {
        if (prog->clients[i].fd != w.fd) continue;
        bool closed = false;
        serve_control(prog, prog->clients[i], &closed);
        if (closed) {
          close(w.fd);
          prog->clients.erase(prog->clients.begin() + static_cast<long>(i));
        }
        return;
      }
      return;
    case kNodeListen:
      for (auto& d : sim.devices) {
        if (d->listen_fd != w.fd) continue;
        sim.accept_on(d.get());
        return;
      }
      return;
    case kNodeConn:
      for (auto& d : sim.devices) {
        for (auto& c : d->conns) {
          if (c->fd != w.fd) continue;
          if (revents & POLLOUT) sim.flush(c.get());
          if ((revents & (POLLIN | POLLHUP | POLLERR)) && !sim.serve(c.get())) sim.drop(c.get());
          return;
        }
      }
      return;
    case kSerial:
      copy_serial(sim.serial.get());
      return;
    case kParListen:
      sim.parallel->accept_one();
      return;
    case kSlot:
      sim.slot->serve(w.fd);
      return;
    case kKernelDot4:
      sim.kdot4->handle(w.fd, revents);
      return;
    case kParConn: {
      auto& conns = sim.parallel->conns;
      for (size_t i = 0; i < conns.size(); ++i) {
        if (conns[i] != w.fd || sim.parallel->serve(w.fd)) continue;
        close(w.fd);
        conns.erase(conns.begin() + static_cast<long>(i));
        return;
      }
      return;
    }
  }
}

int run(int argc, char** argv) {
  Program prog;
  if (!parse_run(argc, argv, &prog)) return usage();
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa = {};
  sa.sa_handler = [](int) { stopping = 1; };
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  if (!prog.sim.start() || !start_serial(prog.sim) ||
      (prog.sim.parallel && !prog.sim.parallel->start(prog.sim.root)) ||
      (prog.sim.kdot4 && !prog.sim.kdot4->start(prog.sim.root)) ||
      (prog.sim.slot && !prog.sim.slot->start(prog.sim.root))) {
    fprintf(stderr, "printersim: cannot set up the devices\n");
    prog.sim.stop();
    stop_serial(prog.sim);
    return 1;
  }
  prog.control_fd = listen_unix(prog.control_path, SOCK_STREAM, 8);
  if (prog.control_fd < 0) {
    perror("printersim: control socket");
    return 1;
  }
  while (!stopping && !prog.quit) {
    std::vector<pollfd> fds;
    std::vector<Watched> what;
    collect(&prog, &fds, &what);
    if (poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
    for (size_t i = 0; i < fds.size() && !prog.quit; ++i) {
      if (fds[i].revents) dispatch(&prog, what[i], fds[i].revents);
    }
  }
  for (auto& c : prog.clients) close(c.fd);
  close(prog.control_fd);
  unlink(prog.control_path.c_str());
  prog.sim.stop();
  stop_serial(prog.sim);
  if (prog.sim.parallel) prog.sim.parallel->stop(prog.sim.root);
  if (prog.sim.slot) prog.sim.slot->stop(prog.sim.root);
  if (prog.sim.kdot4) prog.sim.kdot4->stop();
  return 0;
}

int ctl(int argc, char** argv) {
  if (argc < 4) return usage();
  sockaddr_un addr;
  if (unix_socket_address(argv[2], &addr) < 0) return usage();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    perror(argv[2]);
    return 1;
  }
  std::string line;
  for (int i = 3; i < argc; ++i) {
    if (i > 3) line += ' ';
    line += argv[i];
  }
  line += "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  std::string answer;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
  close(fd);
  printf("%s\n", answer.c_str());
  return answer.rfind("ok", 0) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "run") == 0) return run(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "ctl") == 0) return ctl(argc, argv);
  return usage();
}
