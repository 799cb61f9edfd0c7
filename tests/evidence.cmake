# The parsers' fuzz targets (fuzz/), replayed over their seed corpus by every build of the test
# suite, the sanitizer build included: each stored input keeps holding the targets' properties.
# An input that ever breaks a parser belongs in that corpus.
foreach(name devices screen_size density png_dimensions)
    add_executable(fuzz_replay_${name}
        ${PROJECT_SOURCE_DIR}/fuzz/fuzz_${name}.cpp
        ${PROJECT_SOURCE_DIR}/fuzz/fuzz_check.h
        ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(fuzz_replay_${name} PRIVATE kestrune_core)
    add_test(NAME fuzz_corpus_${name} COMMAND fuzz_replay_${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
endforeach()
