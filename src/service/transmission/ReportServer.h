#pragma once
#include <QString>
#include <optional>

namespace halvorn {

// Where the service delivers reports: a TCP host and the port as the text handed to the
// socket's connect ("2003" unless the administrator names another).
struct ReportServerEndpoint
{
    QString host;
    QString port;
    bool operator==(const ReportServerEndpoint&) const = default;
};

// The port the report server listens on.
inline constexpr quint16 ReportServerDefaultPort = 2003;

// The endpoint the service uses: the string value "ReportServer" under the service's
// registry key ("host", "host:port", "[v6-address]" or "[v6-address]:port"; a bare IPv6
// address is taken as a host) overrides the host name built into the service. A missing,
// blank or malformed value (no host, a port that is not 1..65535) falls back to the
// built-in host on port 2003, so a typo never leaves the service without a server.
// `value` is the text read from the registry, std::nullopt when the value does not exist.
ReportServerEndpoint reportServerEndpoint(const std::optional<QString>& value,
                                          const QString& builtInHost);

// The host name built into this build of the service.
QString builtInReportServerHost();

} // namespace halvorn
