console.log("fixture module");
