// A test-only stand-in for xray.exe: Debian's v2ray core linked as a library behind xray's command line,
// so the Windows controller and its tests can run a real VLESS client under Wine. It reports itself as
// V2Ray, so nothing takes it for Xray.
//
//	xray.exe run -config FILE   loads the JSON document and runs until killed or interrupted
//	xray.exe version            prints "V2Ray 4.34.0 (VeskVPN test stand-in)"
package main

import (
	"flag"
	"fmt"
	"os"
	"os/signal"
	"syscall"

	"v2ray.com/core"
	_ "v2ray.com/core/main/distro/all" // every feature, and the in-process JSON loader
)

func usage() {
	fmt.Fprintln(os.Stderr, "usage: xray run -config FILE\n       xray version")
	os.Exit(2)
}

func run(args []string) error {
	flags := flag.NewFlagSet("run", flag.ContinueOnError)
	configPath := flags.String("config", "", "JSON document to run")
	if err := flags.Parse(args); err != nil || *configPath == "" || flags.NArg() != 0 {
		usage()
	}
	file, err := os.Open(*configPath)
	if err != nil {
		return err
	}
	// No file name: the document is JSON whatever its extension.
	config, err := core.LoadConfig("json", "", file)
	file.Close()
	if err != nil {
		return fmt.Errorf("document %s: %w", *configPath, err)
	}
	server, err := core.New(config)
	if err != nil {
		return err
	}
	// Asked for before the start: an interrupt while starting still ends the process.
	stop := make(chan os.Signal, 1)
	signal.Notify(stop, os.Interrupt, syscall.SIGTERM)
	if err := server.Start(); err != nil {
		return err
	}
	<-stop
	return server.Close()
}

func main() {
	if len(os.Args) < 2 {
		usage()
	}
	switch os.Args[1] {
	case "version":
		if len(os.Args) != 2 {
			usage()
		}
		fmt.Printf("V2Ray %s (VeskVPN test stand-in)\n", core.Version())
	case "run":
		if err := run(os.Args[2:]); err != nil {
			fmt.Fprintln(os.Stderr, "xray (stand-in):", err)
			os.Exit(1)
		}
	default:
		usage()
	}
}
