# Starts the sound servers the output tests play to, without hardware: a PulseAudio server
# with a null sink and a JACK server with the dummy driver (ALSA's null device needs no
# server). Sourced by test.sh; the EXIT trap stops what was started here, and only that.
# A server that cannot start is reported; the tests that need it then skip and say why.

cv_sound_pids=()
cv_sound_runtime=""

cv_stop_sound_servers() {
  local pid
  for pid in "${cv_sound_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${cv_sound_pids[@]}"; do
    # Bounded wait, then a hard stop.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  cv_sound_pids=()
  [ -n "$cv_sound_runtime" ] && rm -rf "$cv_sound_runtime"
  cv_sound_runtime=""
}

cv_start_sound_servers() {
  cv_sound_runtime="$(mktemp -d /tmp/cv-sound.XXXXXX)"
  export XDG_RUNTIME_DIR="$cv_sound_runtime"
  export PULSE_RUNTIME_PATH="$cv_sound_runtime/pulse"
  export JACK_DEFAULT_SERVER="cvtest$$"
  trap cv_stop_sound_servers EXIT

  if command -v pulseaudio >/dev/null; then
    # A fresh home for the server's state, so no user configuration or cookie is read.
    # The null sink "null", and a four-channel float one on which the pair output's channels
    # can be told apart in the recording of its monitor. Both without rewinds: a null sink
    # that rewinds re-renders whenever a stream writes late and so slows down to the writer's
    # pace instead of keeping time; without them it is a clock, as a sound card is.
    HOME="$cv_sound_runtime" pulseaudio --daemonize=no --exit-idle-time=-1 -n \
      -L "module-null-sink norewinds=1" -L module-native-protocol-unix \
      -L "module-null-sink sink_name=cvquad channels=4 format=float32le rate=44100 channel_map=front-left,front-right,rear-left,rear-right norewinds=1" \
      >"$cv_sound_runtime/pulseaudio.log" 2>&1 &
    cv_sound_pids+=($!)
    local ok=0
    for _ in $(seq 100); do
      if pactl list short sinks 2>/dev/null | grep -q null; then ok=1; break; fi
      sleep 0.1
    done
    if [ $ok = 1 ]; then
      export CV_TEST_PULSE=1
      echo "sound servers: PulseAudio null sink ready"
    else
      echo "sound servers: PulseAudio did not start (see below); its tests skip"
      tail -5 "$cv_sound_runtime/pulseaudio.log" || true
    fi
  fi

  if command -v jackd >/dev/null; then
    # -r: no realtime scheduling (not allowed in every container).
    jackd -r -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 256 \
      >"$cv_sound_runtime/jackd.log" 2>&1 &
    cv_sound_pids+=($!)
    local ok=0
    for _ in $(seq 100); do
      if jack_lsp -s "$JACK_DEFAULT_SERVER" 2>/dev/null | grep -q 'system:playback_1'; then ok=1; break; fi
      sleep 0.1
    done
    if [ $ok = 1 ]; then
      export CV_TEST_JACK=1
      echo "sound servers: JACK dummy server ready"
    else
      echo "sound servers: JACK did not start (see below); its tests skip"
      tail -5 "$cv_sound_runtime/jackd.log" || true
    fi
    # A second server at another rate, for the outputs' resampling.
    local other="${JACK_DEFAULT_SERVER}-48k"
    jackd -r -n "$other" -d dummy -r 48000 -p 256 >"$cv_sound_runtime/jackd48.log" 2>&1 &
    cv_sound_pids+=($!)
    for _ in $(seq 100); do
      if jack_lsp -s "$other" 2>/dev/null | grep -q 'system:playback_1'; then
        export CV_TEST_JACK48="$other"
        echo "sound servers: JACK dummy server at 48000 Hz ready"
        break
      fi
      sleep 0.1
    done
  fi
}
