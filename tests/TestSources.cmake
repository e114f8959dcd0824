# The test sources both hosts build, listed once: tests/CMakeLists.txt (the host's suites) and
# tests/windows/CMakeLists.txt (the same suites cross-compiled and run under Wine) include this
# file. A platform-neutral suite added to ORVANTA_SHARED_TEST_SOURCES runs on both hosts.
# Written relative to tests/, handed out as full paths.

# The support the suites share: package, archive and delta writers, scratch directories,
# fixtures. Each host adds its own side (the bsdiff peer, the environment).
set(ORVANTA_TEST_SUPPORT_SOURCES
  support/PackageWriter.cpp
  support/TempDir.cpp
  support/DeltaWriter.cpp
  support/ArchiveWriter.cpp
  support/DeltaFixture.cpp
  support/Bzip2Samples.cpp
  support/PatcherFileFixture.cpp
)

# The suites that run on both hosts.
set(ORVANTA_SHARED_TEST_SOURCES
  patching/apply/FileDigestTest.cpp
  package/PackageReaderTest.cpp
  package/DatSubTableCursorTest.cpp
  package/PackageExtentTest.cpp
  package/InformationReportTest.cpp
  patching/DeltaFormatTest.cpp
  patching/apply/EmbeddedDeltaTest.cpp
  patching/apply/DigestBesideTest.cpp
  engine/archive/DatArchiveTest.cpp
  engine/archive/ArchiveMemberLookupTest.cpp
  engine/PatchWorkerTest.cpp
  engine/EntryDirectoriesTest.cpp
  engine/ProgressSharesTest.cpp
  engine/NoticeChannelTest.cpp
  engine/UpdateRoomEstimateTest.cpp
  app/InstallDirectoryTest.cpp
  app/UserTextsTest.cpp
  app/DialogColoursTest.cpp
  platform/CrashHandlerStackTest.cpp
  platform/SideBySideTest.cpp
  platform/SyncTest.cpp
)

list(TRANSFORM ORVANTA_TEST_SUPPORT_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
list(TRANSFORM ORVANTA_SHARED_TEST_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
