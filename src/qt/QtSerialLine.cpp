#include "qt/QtSerialLine.h"

#include "legacy/text.h"
#include "platform/PortDiagnosis.h"

#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>
#include <map>

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qtui {

std::filesystem::path resolvePort(const std::filesystem::path &folder, int n, bool allowSystemDevices) {
    std::error_code ec;
    if (n < 1)
        return {};
    const auto link = folder / ("COM" + std::to_string(n));
    if (std::filesystem::exists(link, ec))
        return std::filesystem::canonical(link, ec);
    if (std::filesystem::is_symlink(link, ec))
        return {}; // a link to a device that is gone
    if (allowSystemDevices) {
        const std::filesystem::path dev = "/dev/ttyS" + std::to_string(n - 1);
        if (std::filesystem::exists(dev, ec))
            return dev;
    }
    return {};
}

bool QtSerialLine::present(int portNumber) {
    return !resolvePort(m_folder, portNumber, m_allowSystem).empty();
}

std::u16string QtSerialLine::adapterSerial(int portNumber) {
    const auto device = resolvePort(m_folder, portNumber, m_allowSystem);
    return device.empty() ? std::u16string() : platform::adapterSerialOf(device);
}

std::vector<ports::PortInfo> QtSerialLine::listPorts() {
    std::vector<ports::PortInfo> out;
    std::error_code ec;
    // The program folder's links, in the order of their numbers.
    std::map<int, std::filesystem::path> links;
    for (const auto &e : std::filesystem::directory_iterator(m_folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() < 4 || name.compare(0, 3, "COM") != 0 || !e.is_symlink(ec) ||
            !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            name.size() > 8)
            continue;
        links[std::stoi(name.substr(3))] = e.path();
    }
    // The system's serial ports (read from the system's device lists; none is opened).
    const auto system = QSerialPortInfo::availablePorts();
    auto describeUsb = [](const QSerialPortInfo &info, ports::PortInfo &p) {
        if (!info.hasVendorIdentifier())
            return;
        p.manufacturer = info.manufacturer().toStdU16String();
        p.product = info.description().toStdU16String();
        p.serialNumber = info.serialNumber().toStdU16String();
    };
    std::vector<std::filesystem::path> linked;
    for (const auto &[n, link] : links) {
        ports::PortInfo p;
        p.number = n;
        p.link = link.filename().u16string();
        p.present = std::filesystem::exists(link, ec);
        const auto device =
            p.present ? std::filesystem::canonical(link, ec) : std::filesystem::read_symlink(link, ec);
        p.device = device.u16string();
        for (const QSerialPortInfo &info : system)
            if (std::filesystem::path(info.systemLocation().toStdString()) == device)
                describeUsb(info, p);
        linked.push_back(device);
        out.push_back(p);
    }
    for (const QSerialPortInfo &info : system) {
        const std::filesystem::path device = info.systemLocation().toStdString();
        if (std::find(linked.begin(), linked.end(), device) != linked.end())
            continue;
        ports::PortInfo p;
        p.device = device.u16string();
        const std::string dev = device.string();
        if (m_allowSystem && dev.rfind("/dev/ttyS", 0) == 0 && dev.size() > 9 &&
            std::all_of(dev.begin() + 9, dev.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const int n = std::stoi(dev.substr(9)) + 1;
            if (!links.count(n))
                p.number = n;
        }
        describeUsb(info, p);
        out.push_back(p);
    }
    return out;
}

QtSerialLine::QtSerialLine(std::filesystem::path folder, bool allowSystemDevices, ports::Clock &pacer,
                           std::function<void()> before)
    : m_folder(std::move(folder)), m_allowSystem(allowSystemDevices), m_pacer(pacer),
      m_before(std::move(before)) {
    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(kStallMs);
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        if (m_out.empty() || m_stalled)
            return;
        m_stalled = true;
        emit stalledChanged();
    });
    m_breakTimer.setSingleShot(true);
    m_breakTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_breakTimer, &QTimer::timeout, this, [this] {
        if (m_port.isOpen())
            ::ioctl(static_cast<int>(m_port.handle()), TIOCCBRK);
        m_inBreak = false;
        if (!m_out.empty())
            m_out.pop_front();
        progress();
        flushOut();
    });
    m_breakRetry.setSingleShot(true);
    m_breakRetry.setInterval(5);
    connect(&m_breakRetry, &QTimer::timeout, this, [this] { flushOut(); });
    connect(&m_port, &QSerialPort::readyRead, this, [this] { emit received(); });
    connect(&m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        // A tty whose device went away (adapter pulled, far end of a pseudo-terminal closed) hangs up. Other
        // errors (a read notification that found the bytes already taken by our own read) are not a loss.
        if (e == QSerialPort::NoError || !m_port.isOpen())
            return;
        if (hungUp())
            fail();
        else
            m_port.clearError();
    });
}

bool QtSerialLine::hungUp() const {
    pollfd p{static_cast<int>(m_port.handle()), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

QtSerialLine::~QtSerialLine() {
    endOutput();
    m_writable.reset();
    m_notifier.reset();
    m_port.close();
}

ports::OpenResult QtSerialLine::open(int portNumber, const ports::LineSettings &s) {
    m_pacer.settle();
    if (m_before)
        m_before();
    const auto device = resolvePort(m_folder, portNumber, m_allowSystem);
    if (device.empty())
        return ports::OpenResult::InvalidPort;
    m_port.setPortName(QString::fromStdString(device.string()));
    m_failure = {};
    if (!m_port.open(QIODevice::ReadWrite)) {
        // Why, as the system tells it (no right, another program holds it, no serial device).
        m_failure = platform::diagnoseOpen(device);
        if (m_failure.kind == ports::OpenFailure::Kind::None) {
            m_failure.kind = ports::OpenFailure::Kind::Other;
            m_failure.reason = m_port.errorString().toStdU16String();
        }
        return ports::OpenResult::Failed;
    }
    // A pseudo-terminal refuses some line-control calls (DTR, RTS, odd speeds); they are harmless there.
    m_port.setBaudRate(s.baud);
    m_port.setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits));
    switch (s.parity) {
    case 'e':
        m_port.setParity(QSerialPort::EvenParity);
        break;
    case 'o':
        m_port.setParity(QSerialPort::OddParity);
        break;
    case 'm':
        m_port.setParity(QSerialPort::MarkParity);
        break;
    case 's':
        m_port.setParity(QSerialPort::SpaceParity);
        break;
    default:
        m_port.setParity(QSerialPort::NoParity);
    }
    m_port.setStopBits(s.stopBits == 2     ? QSerialPort::TwoStop
                       : s.stopBits == 1.5 ? QSerialPort::OneAndHalfStop
                                           : QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.clearError();
    m_decoder.reset();
    m_pending.clear();
    m_odd.clear();
    m_lostSignalled = false;
    // Our own notification of arriving bytes. QSerialPort's stops for good when it finds the bytes already
    // taken (a read of ours got there first, which it takes for a resource error); this one never stops
    // while the port is open, and takes what arrived at once, so it does not fire again for the same bytes.
    m_notifier =
        std::make_unique<QSocketNotifier>(static_cast<qintptr>(m_port.handle()), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        take();
        if (!m_pending.empty())
            emit received();
    });
    // What the line could not take at once goes when it can take more.
    m_writable =
        std::make_unique<QSocketNotifier>(static_cast<qintptr>(m_port.handle()), QSocketNotifier::Write);
    m_writable->setEnabled(false);
    connect(m_writable.get(), &QSocketNotifier::activated, this, [this] { flushOut(); });
    return ports::OpenResult::Ok;
}

void QtSerialLine::close() {
    m_pacer.settle();
    if (m_before)
        m_before();
    endOutput();
    m_writable.reset();
    m_notifier.reset();
    if (m_port.isOpen())
        m_port.close();
    m_pending.clear();
    m_odd.clear();
    m_decoder.reset();
}

bool QtSerialLine::isOpen() const {
    return m_port.isOpen();
}

void QtSerialLine::fail() {
    if (m_lostSignalled)
        return;
    m_lostSignalled = true;
    // A line that hung up stays readable: stop listening until the window has closed it.
    if (m_notifier)
        m_notifier->setEnabled(false);
    // Tell the window later: the failure may be found in the middle of a handler.
    QMetaObject::invokeMethod(
        this, [this] { emit lost(); }, Qt::QueuedConnection);
}

void QtSerialLine::pull() {
    m_pacer.settle();
    if (m_before)
        m_before();
    take();
}

// Moves everything the port and the operating system hold into m_pending, decoded.
void QtSerialLine::take() {
    if (!m_port.isOpen())
        return;
    // What QSerialPort's own notification took is in its buffer (a read of an empty one still allocates).
    QByteArray bytes = m_port.bytesAvailable() > 0 ? m_port.readAll() : QByteArray();
    const int fd = static_cast<int>(m_port.handle());
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            bytes.append(buf, n);
            // A tty hands over all it holds: a read that did not fill the buffer left nothing behind, and
            // a line that hangs up stays readable, so the next notification finds it.
            if (static_cast<std::size_t>(n) < sizeof buf)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            // A raw tty with nothing to read gives 0 as well: only a line that hung up is lost.
            if (hungUp())
                fail();
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail();
        }
        break;
    }
    if (!bytes.isEmpty())
        m_decoder.decode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                         m_pending, m_odd);
}

int QtSerialLine::pending() {
    pull();
    return static_cast<int>(m_pending.size());
}

std::u16string QtSerialLine::read(int maxChars) {
    std::u16string asBytes;
    return readReceived(maxChars, asBytes);
}

void QtSerialLine::flushHeld() {
    m_decoder.flush(m_pending, m_odd);
}

std::u16string QtSerialLine::readReceived(int maxChars, std::u16string &asBytes) {
    pull();
    asBytes.clear();
    if (maxChars <= 0 || static_cast<std::size_t>(maxChars) >= m_pending.size()) {
        if (!m_odd.empty())
            asBytes = ports::asReceived(m_pending, std::exchange(m_odd, {}));
        return std::exchange(m_pending, {});
    }
    std::size_t n = static_cast<std::size_t>(maxChars);
    // Never split a surrogate pair between two reads.
    if (n > 0 && m_pending[n - 1] >= 0xD800 && m_pending[n - 1] < 0xDC00)
        --n;
    std::u16string out = m_pending.substr(0, n);
    m_pending.erase(0, n);
    if (!m_odd.empty()) {
        const auto split = std::find_if(m_odd.begin(), m_odd.end(),
                                        [n](const ports::LineDecoder::Odd &o) { return o.at >= n; });
        if (split != m_odd.begin()) {
            asBytes = ports::asReceived(out, std::vector<ports::LineDecoder::Odd>(m_odd.begin(), split));
            m_odd.erase(m_odd.begin(), split);
        }
        for (auto &o : m_odd)
            o.at -= n;
    }
    // What a bounded read left is received again once the running handler is done, new bytes or not.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_pending.empty())
                emit received();
        },
        Qt::QueuedConnection);
    return out;
}

void QtSerialLine::write(std::u16string_view text) {
    m_pacer.settle();
    if (m_before)
        m_before();
    if (!m_port.isOpen() || text.empty() || m_lostSignalled)
        return;
    Outgoing o;
    o.bytes = legacy::toUtf8(text);
    m_out.push_back(std::move(o));
    m_waitingChars += text.size();
    flushOut();
}

void QtSerialLine::sendBreak(int ms) {
    m_pacer.settle();
    if (m_before)
        m_before();
    if (!m_port.isOpen() || ms <= 0 || m_lostSignalled)
        return;
    Outgoing o;
    o.breakMs = ms;
    m_out.push_back(std::move(o));
    flushOut();
}

// Hands the operating system what waits, as much as it takes now, in order; never blocks.
void QtSerialLine::flushOut() {
    if (m_lostSignalled) {
        endOutput();
        return;
    }
    if (!m_port.isOpen() || m_inBreak)
        return;
    const int fd = static_cast<int>(m_port.handle());
    bool moved = false;
    while (!m_out.empty()) {
        Outgoing &o = m_out.front();
        if (o.breakMs > 0) {
            // The break follows the bytes written before it onto the wire; the operating system's own
            // queue is left to empty first, so that starting the break never waits.
            int queued = 0;
            if (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
                m_breakRetry.start();
                break;
            }
            ::ioctl(fd, TIOCSBRK);
            m_inBreak = true;
            moved = true;
            if (m_break)
                m_break(o.breakMs);
            m_breakTimer.start(o.breakMs);
            break;
        }
        const ssize_t n = ::write(fd, o.bytes.data() + o.done, o.bytes.size() - o.done);
        if (n > 0) {
            o.done += static_cast<std::size_t>(n);
            moved = true;
            reportSent(o);
            if (o.done == o.bytes.size())
                m_out.pop_front();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        // The device is gone: nothing more goes out.
        fail();
        endOutput();
        return;
    }
    if (moved)
        progress();
    if (m_writable)
        m_writable->setEnabled(!m_out.empty() && !m_inBreak && m_out.front().breakMs == 0);
    if (m_out.empty()) {
        m_stallTimer.stop();
    } else if (!m_stallTimer.isActive() && !m_stalled) {
        m_stallTimer.start();
    }
}

// Tells the watcher the whole characters of what the operating system has taken.
void QtSerialLine::reportSent(Outgoing &o) {
    std::size_t end = o.done;
    while (end > o.reported && end < o.bytes.size() &&
           (static_cast<unsigned char>(o.bytes[end]) & 0xC0) == 0x80)
        --end;
    if (end <= o.reported)
        return;
    const std::u16string text =
        legacy::fromUtf8(std::string_view(o.bytes).substr(o.reported, end - o.reported));
    o.reported = end;
    m_waitingChars -= std::min(m_waitingChars, text.size());
    if (m_sent)
        m_sent(text);
}

// The line took something: what waits has moved.
void QtSerialLine::progress() {
    if (m_out.empty())
        m_stallTimer.stop();
    else
        m_stallTimer.start();
    if (m_stalled) {
        m_stalled = false;
        emit stalledChanged();
    }
}

std::size_t QtSerialLine::waiting() const {
    return m_waitingChars;
}

std::size_t QtSerialLine::dropWaiting() {
    // A character the operating system has begun to take is finished; a break on the line runs its time.
    std::deque<Outgoing> keep;
    std::string dropped;
    for (std::size_t i = 0; i < m_out.size(); ++i) {
        Outgoing &o = m_out[i];
        if (i == 0 && o.breakMs > 0 && m_inBreak) {
            keep.push_back(std::move(o));
            continue;
        }
        if (o.breakMs > 0)
            continue;
        std::size_t end = o.reported;
        if (i == 0)
            while (end < o.done || (end > o.reported && end < o.bytes.size() &&
                                    (static_cast<unsigned char>(o.bytes[end]) & 0xC0) == 0x80))
                ++end;
        dropped += o.bytes.substr(end);
        if (end > o.reported) {
            o.bytes.resize(end);
            keep.push_back(std::move(o));
        }
    }
    const std::size_t count = legacy::fromUtf8(dropped).size();
    m_out = std::move(keep);
    m_waitingChars -= std::min(m_waitingChars, count);
    flushOut();
    if (m_out.empty() && m_stalled) {
        m_stalled = false;
        emit stalledChanged();
    }
    return count;
}

// Nothing more goes out: what waits is dropped, a break on the line ends.
void QtSerialLine::endOutput() {
    if (m_inBreak && m_port.isOpen())
        ::ioctl(static_cast<int>(m_port.handle()), TIOCCBRK);
    m_inBreak = false;
    m_out.clear();
    m_breakTimer.stop();
    m_breakRetry.stop();
    m_stallTimer.stop();
    m_waitingChars = 0;
    if (m_writable)
        m_writable->setEnabled(false);
    if (m_stalled) {
        m_stalled = false;
        emit stalledChanged();
    }
}

} // namespace qtui
