#include "internal/platform/winerror.h"

#include <cerrno>

#include <fmt/format.h>

namespace brisel::platform {

std::string WinErrorText(uint32_t code) {
  switch (code) {
    case kErrorSuccess: return "The operation completed successfully.";
    case kErrorInvalidFunction: return "Incorrect function.";
    case kErrorFileNotFound: return "The system cannot find the file specified.";
    case kErrorPathNotFound: return "The system cannot find the path specified.";
    case kErrorTooManyOpenFiles: return "The system cannot open the file.";
    case kErrorAccessDenied: return "Access is denied.";
    case kErrorInvalidHandle: return "The handle is invalid.";
    case kErrorNotEnoughMemory: return "Not enough memory resources are available to process this command.";
    case kErrorInvalidData: return "The data is invalid.";
    case kErrorGenFailure: return "A device attached to the system is not functioning.";
    case kErrorNotSameDevice: return "The system cannot move the file to a different disk drive.";
    case kErrorWriteProtect: return "The media is write protected.";
    case kErrorSharingViolation: return "The process cannot access the file because it is being used by another process.";
    case kErrorNotSupported: return "The request is not supported.";
    case 53: return "The network path was not found.";
    case kErrorFileExists: return "The file exists.";
    case kErrorInvalidParameter: return "The parameter is incorrect.";
    case kErrorBufferOverflow: return "The file name is too long.";
    case kErrorDiskFull: return "There is not enough space on the disk.";
    case kErrorInsufficientBuffer: return "The data area passed to a system call is too small.";
    case kErrorInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case kErrorDirNotEmpty: return "The directory is not empty.";
    case kErrorAlreadyExists: return "Cannot create a file when that file already exists.";
    case kErrorFilenameExcedRange: return "The filename or extension is too long.";
    case kErrorMoreData: return "More data is available.";
    case kErrorNoMoreItems: return "No more data is available.";
    case kErrorDirectory: return "The directory name is invalid.";
    case kErrorKeyDeleted: return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case kErrorIoDevice: return "The request could not be performed because of an I/O device error.";
    case kErrorInvalidServiceControl: return "The requested control is not valid for this service.";
    case kErrorServiceRequestTimeout: return "The service did not respond to the start or control request in a timely fashion.";
    case kErrorServiceAlreadyRunning: return "An instance of the service is already running.";
    case kErrorServiceDisabled:
      return "The service cannot be started, either because it is disabled or because it has no enabled devices "
             "associated with it.";
    case kErrorServiceDoesNotExist: return "The specified service does not exist as an installed service.";
    case kErrorServiceCannotAcceptCtrl: return "The service cannot accept control messages at this time.";
    case kErrorServiceNotActive: return "The service has not been started.";
    case kErrorFailedServiceControllerConnect: return "The service process could not connect to the service controller.";
    case kErrorServiceSpecificError: return "The service has returned a service-specific error code.";
    case kErrorProcessAborted: return "The process terminated unexpectedly.";
    case kErrorServiceMarkedForDelete: return "The specified service has been marked for deletion.";
    case kErrorServiceExists: return "The specified service already exists.";
    case kErrorCancelled: return "The operation was canceled by the user.";
    case kErrorNotAllAssigned: return "Not all privileges or groups referenced are assigned to the caller.";
    case kErrorNoSuchPrivilege: return "A specified privilege does not exist.";
    case kErrorInvalidOwner: return "This security ID may not be assigned as the owner of this object.";
    case kErrorPrivilegeNotHeld: return "A required privilege is not held by the client.";
    case kErrorResourceTypeNotFound: return "The specified resource type cannot be found in the image file.";
    case kErrorUnsupportedType: return "Data of this type is not supported.";
    case kErrorNoneMapped: return "No mapping between account names and security IDs was done.";
    case kErrorInvalidAcl: return "The access control list (ACL) structure is invalid.";
    case kErrorInvalidSid: return "The security ID structure is invalid.";
    case kErrorInvalidSecurityDescr: return "The security descriptor structure is invalid.";
    case kErrorCantAccessFile: return "The file cannot be accessed by the system.";
    case kErrorCantResolveFilename: return "The name of the file cannot be resolved by the system.";
    case kErrorObjectNotFound: return "The object identifier does not represent a valid object.";
    default: return fmt::format("Win32 error {}", code);
  }
}

Error WinErr(uint32_t code) { return Error(WinErrorText(code)).WithDetail(WinError{code}); }

uint32_t CodeFromErrno(int e) {
  switch (e) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorFileExists;
    case ELOOP: return kErrorCantResolveFilename;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EINVAL: return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EROFS: return kErrorWriteProtect;
    case EXDEV: return kErrorNotSameDevice;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case EIO: return kErrorIoDevice;
    case ENOTSUP: return kErrorNotSupported;
    case ECANCELED: return kErrorCancelled;
    default: return kErrorInvalidFunction;
  }
}

Error FromErrno(int errno_value) { return WinErr(CodeFromErrno(errno_value)); }

uint32_t WinErrorCode(const Error& err) {
  const WinError* w = As<WinError>(err);
  return w ? w->code : 0;
}

namespace {
bool HasCode(const Error& err, uint32_t code) {
  if (const WinError* w = std::any_cast<WinError>(&err.Detail()); w && w->code == code) return true;
  if (err.Cause() && HasCode(*err.Cause(), code)) return true;
  for (const Error& j : err.Joined()) {
    if (HasCode(j, code)) return true;
  }
  return false;
}
}  // namespace

bool IsWinError(const Error& err, uint32_t code) { return HasCode(err, code); }

}  // namespace brisel::platform
