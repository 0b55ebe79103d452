# Stands in, as a test, for tests that this build could not make: it fails
# with the message that says what to install.
#   cmake -DMESSAGE=<what is missing and how to get it> -P need_prerequisite.cmake
message(FATAL_ERROR "${MESSAGE}")
