#pragma once
// Exceptions of the object loader and of every format loader.

#include <exception>
#include <string>

class ObjectLoaderError : public std::exception {
public:
    // A line of 0 or more is appended as " (line N)"; -1 means no line.
    ObjectLoaderError(const std::string& message, int line);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class ObjectLoaderErrorCouldNotOpenFile : public ObjectLoaderError {
public:
    explicit ObjectLoaderErrorCouldNotOpenFile(const std::string& message)
        : ObjectLoaderError(message, -1) {}
};

class ObjectLoaderErrorFormatNotRecognized : public ObjectLoaderError {
public:
    explicit ObjectLoaderErrorFormatNotRecognized(const std::string& message)
        : ObjectLoaderError(message, -1) {}
};

// The run is ending (a signal asked for it) while an image is being loaded: the load stops
// where it is. Not an error of the image: callers end the run without reporting one.
class ObjectLoadInterrupted : public ObjectLoaderError {
public:
    ObjectLoadInterrupted() : ObjectLoaderError("the load was stopped: the run is ending", -1) {}
};
