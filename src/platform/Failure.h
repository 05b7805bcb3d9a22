#pragma once
#include <QString>
#include <exception>

namespace halvorn {

// A failure raised inside a procedure and caught by that procedure's error handler: an
// error number and its description, as the report convention passes them on.
struct Failure : std::exception
{
    Failure(int number, QString description) : number(number), description(std::move(description))
    {
    }
    const char* what() const noexcept override { return "halvorn::Failure"; }

    int number;
    QString description;
};

// Error numbers the suite raises itself (socket numbers are listed in Socket.h).
namespace ErrorNumber {
constexpr int FileNotFound = 53;
constexpr int PermissionDenied = 70;
constexpr int PathFileAccess = 75;
constexpr int PathNotFound = 76;
constexpr int InvalidProcedureCall = 5;
constexpr int Overflow = 6;
constexpr int SubscriptOutOfRange = 9;
constexpr int TypeMismatch = 13;
constexpr int DeviceIO = 57;
} // namespace ErrorNumber

} // namespace halvorn
