// Windows error codes as the system sees them. Every platform interface
// returns its failures as an Error whose message is Windows' own text for
// the code ("Access is denied.") and whose detail is a WinError holding the
// number, so callers test codes (2, 5, 122, 1223...) exactly as on Windows.
// Thread safety: pure functions, safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brisel::platform {

// The detail carried by every platform error (found with As<WinError>).
struct WinError {
  uint32_t code = 0;
};

// The codes the system names. Values are Win32's.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorNotSameDevice = 17;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorBufferOverflow = 111;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameExcedRange = 206;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kStillActive = 259;  // GetExitCodeProcess of a running process
inline constexpr uint32_t kErrorDirectory = 267;
inline constexpr uint32_t kErrorKeyDeleted = 1018;
inline constexpr uint32_t kErrorIoDevice = 1117;
// The service manager's codes.
inline constexpr uint32_t kErrorInvalidServiceControl = 1052;
inline constexpr uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kErrorServiceDisabled = 1058;
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr uint32_t kErrorServiceNotActive = 1062;
inline constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr uint32_t kErrorServiceSpecificError = 1066;
inline constexpr uint32_t kErrorProcessAborted = 1067;
inline constexpr uint32_t kErrorServiceMarkedForDelete = 1072;
inline constexpr uint32_t kErrorServiceExists = 1073;
inline constexpr uint32_t kErrorCancelled = 1223;
inline constexpr uint32_t kErrorNotAllAssigned = 1300;
inline constexpr uint32_t kErrorNoSuchPrivilege = 1313;
inline constexpr uint32_t kErrorNoneMapped = 1332;
inline constexpr uint32_t kErrorInvalidAcl = 1336;
inline constexpr uint32_t kErrorInvalidSid = 1337;
inline constexpr uint32_t kErrorInvalidSecurityDescr = 1338;
inline constexpr uint32_t kErrorInvalidOwner = 1307;
inline constexpr uint32_t kErrorPrivilegeNotHeld = 1314;
inline constexpr uint32_t kErrorResourceTypeNotFound = 1813;
inline constexpr uint32_t kErrorUnsupportedType = 1630;
inline constexpr uint32_t kErrorCantAccessFile = 1920;
inline constexpr uint32_t kErrorCantResolveFilename = 1921;
inline constexpr uint32_t kErrorObjectNotFound = 4312;

// Windows' message text for a code ("The system cannot find the file
// specified."); codes without a known text read "Win32 error <n>".
std::string WinErrorText(uint32_t code);

// The error for a code: message WinErrorText(code), detail WinError{code}.
Error WinErr(uint32_t code);

// The Windows code that a POSIX errno stands for (ENOENT 2, EACCES 5,
// EEXIST 80, ...); unknown values map to 1 (invalid function).
uint32_t CodeFromErrno(int errno_value);
// WinErr(CodeFromErrno(errno_value)): the one place where an errno of the
// simulated machine becomes an Error.
Error FromErrno(int errno_value);

// The code carried by err or its causes, or 0 when it carries none.
uint32_t WinErrorCode(const Error& err);
// Whether err (or a cause or joined error) carries this code.
bool IsWinError(const Error& err, uint32_t code);

}  // namespace brisel::platform
