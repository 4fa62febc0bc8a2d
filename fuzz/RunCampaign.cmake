# Runs one fuzzer over its seed corpus for a fixed number of runs with a fixed
# seed. -DFUZZER=... -DSEEDS=dir -DSCRATCH=dir -DRUNS=n [-DARGS=list]
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(
  COMMAND ${FUZZER} -seed=1 -runs=${RUNS} -print_final_stats=1 -artifact_prefix=${SCRATCH}/ ${ARGS} ${SCRATCH} ${SEEDS}
  RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${Result})")
endif()
